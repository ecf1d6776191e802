// The params command (see Params.h).
#include "host/Params.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>

#include "host/CommandLine.h"
#include "host/OutputFile.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/NumberText.h"

namespace grumlet::host {

namespace {

// A text the plug-in writes into a host buffer: the buffer is larger than any the interface
// allows, and cleared first, so a plug-in that forgets the terminating 0 cannot run us off.
std::string ParamText(PluginInstance& plugin, int32_t opcode, int32_t index) {
  char buf[256] = {};
  plugin.Dispatch(opcode, index, 0, buf);
  buf[sizeof buf - 1] = 0;
  return buf;
}

// A state file larger than this is refused unread: a plug-in's state is a few kilobytes to a few
// megabytes, and a huge file named by mistake must not exhaust memory.
constexpr size_t MaxStateFileBytes = 64u << 20;

// The bytes of the state file `path`. A FIFO or a device is refused, never waited on.
bool ReadStateFile(const std::string& path, std::vector<char>& bytes, std::string& error) {
  std::string data, reason;
  switch (rtl::ReadWholeFile(path, data, reason, MaxStateFileBytes)) {
    case rtl::ReadResult::Ok:
      bytes.assign(data.begin(), data.end());
      return true;
    case rtl::ReadResult::NotFound:
      error = "cannot read \"" + path + "\": " + reason;
      return false;
    case rtl::ReadResult::Failed:
      break;
  }
  // The reason names the file already.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  error = "cannot read the state file: " + reason;
  return false;
}

std::vector<char> GetChunk(PluginInstance& plugin) {
  void* data = nullptr;
  const intptr_t size = plugin.Dispatch(vst::PluginOpcode::GetChunk, 0, 0, &data);
  if (data == nullptr || size <= 0) return {};
  return std::vector<char>(static_cast<const char*>(data), static_cast<const char*>(data) + size);
}

// What a host sees of a plug-in's state without asking for it: every parameter's value (to the
// bit) and display text, and the program name.
std::string Observe(PluginInstance& plugin) {
  vst::AEffect* e = plugin.Effect();
  std::string seen = ParamText(plugin, vst::PluginOpcode::GetProgramName, 0);
  for (int32_t i = 0; i < e->numParams; ++i) {
    const float v = e->getParameter(e, i);
    seen.append(reinterpret_cast<const char*>(&v), sizeof v);
    seen += ParamText(plugin, vst::PluginOpcode::GetParamDisplay, i);
    seen += '\0';
  }
  return seen;
}

// Opens an instance as the commands do before they hand it anything.
void OpenInstance(PluginInstance& plugin) {
  const HostState& st = plugin.State();
  plugin.Dispatch(vst::PluginOpcode::Open);
  plugin.Dispatch(vst::PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(st.sampleRate));
  plugin.Dispatch(vst::PluginOpcode::SetBlockSize, 0, st.blockSize);
}

// Standard error sent to /dev/null for a scope (the process's descriptor 2, which a plug-in's
// messages go to), and given back at its end.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    m_saved = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (m_saved >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (m_saved < 0) return;
    ::dup2(m_saved, 2);
    ::close(m_saved);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int m_saved = -1;
};

// Whether `bytes` move a second instance of the plug-in whose parameters were first moved to the
// other end of their range (1 below the middle, 0 above it). True as well where that cannot be
// told (no second instance, or parameters that do not move).
bool SecondInstanceTakes(const std::string& pluginPath, const HostState& like, std::vector<char> bytes) {
  // What the probe says (the state refused once more) was said by the first instance already.
  const QuietStderr quiet;
  std::string error;
  auto probe = PluginInstance::Load(pluginPath, error);
  if (!probe) return true;
  probe->State().sampleRate = like.sampleRate;
  probe->State().blockSize = like.blockSize;
  OpenInstance(*probe);
  vst::AEffect* e = probe->Effect();
  const std::string fresh = Observe(*probe);
  for (int32_t i = 0; i < e->numParams; ++i)
    e->setParameter(e, i, e->getParameter(e, i) < 0.5f ? 1.0f : 0.0f);
  const std::string moved = Observe(*probe);
  bool takes = true;
  if (moved != fresh) {
    probe->Dispatch(vst::PluginOpcode::SetChunk, 0, static_cast<intptr_t>(bytes.size()), bytes.data());
    takes = Observe(*probe) != moved;
  }
  probe->Close();
  return takes;
}

}  // namespace

void PrintParams(PluginInstance& plugin, std::ostream& out) {
  vst::AEffect* e = plugin.Effect();
  if (!e) return;
  for (int32_t i = 0; i < e->numParams; ++i) {
    const float v = e->getParameter(e, i);
    out << i << '\t' << ParamText(plugin, vst::PluginOpcode::GetParamName, i) << '\t'
        << rtl::FormatFixed(v, 6) << '\t' << ParamText(plugin, vst::PluginOpcode::GetParamDisplay, i) << '\n';
  }
}

bool RestoreChunk(PluginInstance& plugin, const std::string& pluginPath, const std::string& path,
                  std::string& error) {
  std::vector<char> bytes;
  if (!ReadStateFile(path, bytes, error)) return false;
  if (!(plugin.Effect()->flags & vst::EffectFlags::ProgramChunks)) {
    error = "the plug-in keeps no state that a host can hand it (it does not declare chunks)";
    return false;
  }
  const std::string before = Observe(plugin);
  // The plug-in may keep or change the buffer it is handed: it gets a copy of its own.
  std::vector<char> handed = bytes;
  plugin.Dispatch(vst::PluginOpcode::SetChunk, 0, static_cast<intptr_t>(handed.size()), handed.data());
  if (Observe(plugin) == before && !SecondInstanceTakes(pluginPath, plugin.State(), bytes)) {
    error = "the plug-in refused the state in \"" + path + "\" (it did not change)";
    return false;
  }
  return true;
}

int RunParams(const ParamsOptions& o, std::ostream& out, std::ostream& err) {
  if (!o.chunkOut.empty()) {
    if (const std::string refused =
            OutputIsAnInput(o.chunkOut, {{o.plugin, "plug-in"}, {o.chunkIn, "state file"}});
        !refused.empty()) {
      err << "error: " << refused << "\n";
      return 1;
    }
  }
  std::string error;
  auto plugin = PluginInstance::Load(o.plugin, error);
  if (!plugin) {
    err << "error: " << error << "\n";
    return 1;
  }
  vst::AEffect* e = plugin->Effect();
  for (const auto& set : o.sets) {
    if (set.first < 0 || set.first >= e->numParams) {
      err << "error: --set " << set.first << ": the plug-in has no parameter " << set.first;
      if (e->numParams > 0)
        err << " (its parameters are 0 to " << e->numParams - 1 << ")\n";
      else
        err << " (it has none)\n";
      return 2;
    }
  }
  OpenInstance(*plugin);
  int status = 0;
  if (!o.chunkIn.empty() && !RestoreChunk(*plugin, o.plugin, o.chunkIn, error)) {
    err << "error: " << error << "\n";
    status = 1;
  }
  if (status == 0) {
    for (const auto& [index, value] : o.sets) e->setParameter(e, index, value);
    if (!o.chunkOut.empty()) {
      const std::vector<char> chunk = GetChunk(*plugin);
      OutputFile file;
      if (chunk.empty()) {
        err << "error: the plug-in gave no state to write to \"" << o.chunkOut << "\"\n";
        status = 1;
      } else if (!file.Create(o.chunkOut, error) || !file.Write(chunk.data(), chunk.size(), error) ||
                 !file.Commit(error)) {
        err << "error: " << error << "\n";
        status = 1;
      }
    }
    // A state sent to standard output is all that goes there (a pipe, a redirection): the listing
    // goes to standard error then.
    if (status == 0) PrintParams(*plugin, !o.chunkOut.empty() && IsStandardOutput(o.chunkOut) ? err : out);
  }
  plugin->Close();
  return status;
}

int ParamsCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
  static const CommandHelp help{
      "params",
      "usage: grumlet-host params PLUGIN.so [--chunk-in=FILE] [--set=I=V]... [--chunk-out=FILE]\n"
      "Prints index, name, value and display text of every parameter, tab-separated.\n"
      "  --chunk-in=FILE   hand the file's bytes to the plug-in as its state (chunk) first\n"
      "  --set=I=V         set parameter I to V through setParameter (in order); V lies in 0..1\n"
      "  --chunk-out=FILE  write the plug-in's state after the sets to the file; a plug-in that\n"
      "                    keeps its patch in a file of its own saves a modified patch then, as it\n"
      "                    does for any host (Grumlet: under an automatic name in the folder\n"
      "                    $XDG_DATA_HOME/Grumlet, by default ~/.local/share/Grumlet). With\n"
      "                    /dev/stdout (or any name of standard output) the state is all that\n"
      "                    goes there: the listing goes to standard error\n"
      "  -h, --help        this text\n"};
  CommandLine line;
  if (const int status =
          ReadCommandLine(argc, argv, {{"chunk-in", 0, true}, {"set", 0, true}, {"chunk-out", 0, true}}, help,
                          {"PLUGIN.so"}, 1, line, out, err);
      status >= 0)
    return status;
  ParamsOptions o;
  o.plugin = line.operands[0];
  for (const auto& [name, value] : line.options) {
    if (name == "chunk-in") {
      o.chunkIn = value;
    } else if (name == "chunk-out") {
      o.chunkOut = value;
    } else if (name == "set") {
      const size_t eq = value.find('=');
      int32_t index = 0;
      double v = 0;
      if (eq == std::string::npos || !rtl::TryParseInt(value.substr(0, eq), index) ||
          !rtl::TryParseFloat(value.substr(eq + 1), v)) {
        err << "error: --set wants INDEX=VALUE, not \"" << value << "\"\n";
        return 2;
      }
      // setParameter takes 0..1: a value outside is a mistake, not something to clamp silently.
      if (!(v >= 0.0 && v <= 1.0)) {
        err << "error: --set " << value << ": a parameter's value lies in 0..1\n";
        return 2;
      }
      o.sets.emplace_back(index, static_cast<float>(v));
    }
  }
  return RunParams(o, out, err);
}

}  // namespace grumlet::host

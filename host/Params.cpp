// The params command (see Params.h).
#include "host/Params.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "host/CommandLine.h"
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

bool ReadFile(const std::string& path, std::vector<char>& bytes, std::string& error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in && !in.bad()) return true;
  error = "cannot read \"" + path + "\": " + (errno != 0 ? std::strerror(errno) : "read error");
  return false;
}

std::vector<char> GetChunk(PluginInstance& plugin) {
  void* data = nullptr;
  const intptr_t size = plugin.Dispatch(vst::PluginOpcode::GetChunk, 0, 0, &data);
  if (data == nullptr || size <= 0) return {};
  return std::vector<char>(static_cast<const char*>(data), static_cast<const char*>(data) + size);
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

int RunParams(const ParamsOptions& o, std::ostream& out, std::ostream& err) {
  std::string error;
  auto plugin = PluginInstance::Load(o.plugin, error);
  if (!plugin) {
    err << "error: " << error << "\n";
    return 1;
  }
  HostState& st = plugin->State();
  plugin->Dispatch(vst::PluginOpcode::Open);
  plugin->Dispatch(vst::PluginOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(st.sampleRate));
  plugin->Dispatch(vst::PluginOpcode::SetBlockSize, 0, st.blockSize);
  int status = 0;
  if (!o.chunkIn.empty()) {
    std::vector<char> bytes;
    std::string error;
    if (!ReadFile(o.chunkIn, bytes, error)) {
      err << "error: " << error << "\n";
      status = 1;
    } else {
      // A plug-in answers a chunk it refuses as one it takes; a refused chunk leaves its state
      // as it was, so a state that did not move towards the file's bytes was refused.
      const std::vector<char> before = GetChunk(*plugin);
      plugin->Dispatch(vst::PluginOpcode::SetChunk, 0, static_cast<intptr_t>(bytes.size()), bytes.data());
      if (bytes != before && GetChunk(*plugin) == before) {
        err << "error: the plug-in refused the chunk in \"" << o.chunkIn << "\" (its state did not change)\n";
        status = 1;
      }
    }
  }
  vst::AEffect* e = plugin->Effect();
  if (status == 0) {
    for (const auto& [index, value] : o.sets) e->setParameter(e, index, value);
    PrintParams(*plugin, out);
  }
  plugin->Close();
  return status;
}

int ParamsCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
  static const CommandHelp help{
      "params",
      "usage: grumlet-host params PLUGIN.so [--chunk-in=FILE] [--set=I=V]...\n"
      "Prints index, name, value and display text of every parameter, tab-separated.\n"
      "  --chunk-in=FILE  hand the file's bytes to the plug-in as its chunk first\n"
      "  --set=I=V        set parameter I to V (0..1) through setParameter (in order)\n"
      "  -h, --help       this text\n"};
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv, {{"chunk-in", 0, true}, {"set", 0, true}}, help,
                                         {"PLUGIN.so"}, 1, line, out, err);
      status >= 0)
    return status;
  ParamsOptions o;
  o.plugin = line.operands[0];
  for (const auto& [name, value] : line.options) {
    if (name == "chunk-in") {
      o.chunkIn = value;
    } else if (name == "set") {
      const size_t eq = value.find('=');
      int32_t index = 0;
      double v = 0;
      if (eq == std::string::npos || !rtl::TryParseInt(value.substr(0, eq), index) ||
          !rtl::TryParseFloat(value.substr(eq + 1), v)) {
        err << "error: --set wants INDEX=VALUE, not \"" << value << "\"\n";
        return 2;
      }
      o.sets.emplace_back(index, static_cast<float>(v));
    }
  }
  return RunParams(o, out, err);
}

}  // namespace grumlet::host

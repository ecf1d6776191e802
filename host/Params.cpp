// The params command (see Params.h).
#include "host/Params.h"

#include <fstream>
#include <iostream>
#include <iterator>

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

bool ReadFile(const std::string& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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
    if (!ReadFile(o.chunkIn, bytes)) {
      err << "error: cannot read " << o.chunkIn << "\n";
      status = 1;
    } else {
      plugin->Dispatch(vst::PluginOpcode::SetChunk, 0, static_cast<intptr_t>(bytes.size()), bytes.data());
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

int SharedArgument(const std::string& a, const char* usage, std::string& plugin, std::ostream& out,
                   std::ostream& err) {
  if (a == "-h" || a == "--help") {
    out << usage;
    return 0;
  }
  if (!a.empty() && a[0] == '-') {
    err << "error: unknown or incomplete option \"" << a << "\"\n" << usage;
    return 2;
  }
  if (!plugin.empty()) {
    err << "error: unexpected argument \"" << a << "\"\n";
    return 2;
  }
  plugin = a;
  return -1;
}

int CheckPluginNamed(const std::string& plugin, const char* usage, std::ostream& err) {
  if (!plugin.empty()) return -1;
  err << usage;
  return 2;
}

int ParamsCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
  ParamsOptions o;
  const char* usage =
      "usage: grumlet-host params PLUGIN.so [--chunk-in FILE] [--set I=V]...\n"
      "  --chunk-in FILE  hand the file's bytes to the plug-in as its chunk first\n"
      "  --set I=V        set parameter I to V (0..1) through setParameter (in order)\n"
      "  prints index, name, value and display text of every parameter, tab-separated\n";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--chunk-in" && i + 1 < argc) {
      o.chunkIn = argv[++i];
    } else if (a == "--set" && i + 1 < argc) {
      const std::string s = argv[++i];
      const size_t eq = s.find('=');
      int32_t index = 0;
      double value = 0;
      if (eq == std::string::npos || !rtl::TryParseInt(s.substr(0, eq), index) ||
          !rtl::TryParseFloat(s.substr(eq + 1), value)) {
        err << "error: --set wants INDEX=VALUE, not \"" << s << "\"\n";
        return 2;
      }
      o.sets.emplace_back(index, static_cast<float>(value));
    } else if (const int status = SharedArgument(a, usage, o.plugin, out, err); status >= 0) {
      return status;
    }
  }
  if (const int status = CheckPluginNamed(o.plugin, usage, err); status >= 0) return status;
  return RunParams(o, out, err);
}

}  // namespace grumlet::host

// grumlet-host: a command-line VST 2.x host.
//   grumlet-host render PLUGIN.so INPUT.mid -o OUT.wav [--rate 44100] [--block 512]
//                [--tempo 120] [--tail 2] [--format float|pcm24]
#include <cstring>
#include <iostream>
#include <string>

#include "host/EditorHost.h"
#include "host/Render.h"
#include "platform/rtl/NumberText.h"

using namespace grumlet;

namespace {

void Usage(std::ostream& os) {
  os << "usage: grumlet-host render PLUGIN.so INPUT.mid -o OUT.wav [options]\n"
        "  --rate HZ        sample rate (default 44100)\n"
        "  --block FRAMES   block size (default 512)\n"
        "  --tempo BPM      tempo until the file's first tempo event (default 120)\n"
        "  --tail SECONDS   time rendered after the last event (default 2)\n"
        "  --format F       float (32-bit, default) or pcm24\n";
}

// Parses a number option within [lo, hi].
bool NumberArg(const char* name, const char* text, double lo, double hi, double& value) {
  double v;
  if (!rtl::TryParseFloat(text, v) || v < lo || v > hi) {
    std::cerr << "error: " << name << " wants a number from " << lo << " to " << hi << ", not \"" << text << "\"\n";
    return false;
  }
  value = v;
  return true;
}

int Render(int argc, char** argv) {
  host::RenderOptions o;
  int positional = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-o" || a == "--output") {
      if (!hasValue) break;
      o.output = argv[++i];
    } else if (a == "--rate" && hasValue) {
      double v;
      if (!NumberArg("--rate", argv[++i], 1000, 768000, v)) return 2;
      if (v != static_cast<double>(static_cast<long>(v))) {
        std::cerr << "error: --rate wants a whole number of Hz\n";
        return 2;
      }
      o.sampleRate = v;
    } else if (a == "--block" && hasValue) {
      int32_t v;
      if (!rtl::TryParseInt(argv[++i], v) || v < 1 || v > 65536) {
        std::cerr << "error: --block wants a whole number from 1 to 65536\n";
        return 2;
      }
      o.blockSize = v;
    } else if (a == "--tempo" && hasValue) {
      if (!NumberArg("--tempo", argv[++i], 1, 1000, o.tempo)) return 2;
    } else if (a == "--tail" && hasValue) {
      if (!NumberArg("--tail", argv[++i], 0, 600, o.tail)) return 2;
    } else if (a == "--format" && hasValue) {
      const std::string f = argv[++i];
      if (f == "float") o.pcm24 = false;
      else if (f == "pcm24") o.pcm24 = true;
      else {
        std::cerr << "error: --format is float or pcm24\n";
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "error: unknown or incomplete option \"" << a << "\"\n";
      Usage(std::cerr);
      return 2;
    } else if (positional == 0) {
      o.plugin = a, ++positional;
    } else if (positional == 1) {
      o.midi = a, ++positional;
    } else {
      std::cerr << "error: unexpected argument \"" << a << "\"\n";
      return 2;
    }
  }
  if (o.plugin.empty() || o.midi.empty() || o.output.empty()) {
    Usage(std::cerr);
    return 2;
  }
  return host::RunRender(o, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) return Render(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "editor") == 0) return host::EditorCommand(argc, argv, std::cout, std::cerr);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(std::cout);
    return 0;
  }
  Usage(std::cerr);
  return 2;
}

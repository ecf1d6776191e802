// grumlet-host: a command-line VST 2.x host.
//   grumlet-host render PLUGIN.so INPUT.mid -o OUT.wav [--rate 44100] [--block 512]
//                [--tempo 120] [--tail 2] [--gain 0] [--format float|pcm24]
//   grumlet-host params PLUGIN.so [--chunk-in FILE] [--set I=V]...
//   grumlet-host editor PLUGIN.so [--seconds N] [--screenshot OUT.png] [--print-params]
//   grumlet-host validate PLUGIN.so [--rates LIST] [--blocks LIST] [--only CHECKS] ...
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/EditorHost.h"
#include "host/Params.h"
#include "host/Render.h"
#include "host/Validate.h"
#include "platform/rtl/NumberText.h"

using namespace grumlet;

namespace {

void Usage(std::ostream& os) {
  os << "usage: grumlet-host render PLUGIN.so INPUT.mid -o OUT.wav [options]\n"
        "  --rate HZ        sample rate (default 44100)\n"
        "  --block FRAMES   block size (default 512)\n"
        "  --tempo BPM      tempo until the file's first tempo event (default 120)\n"
        "  --tail SECONDS   time rendered after the last event (default 2)\n"
        "  --gain DB        gain applied to the output before it is written (default 0)\n"
        "  --format F       float (32-bit, default) or pcm24\n"
        "usage: grumlet-host editor PLUGIN.so [--seconds N] [--screenshot OUT.png] [--print-params]\n"
        "usage: grumlet-host params PLUGIN.so [--chunk-in FILE] [--set I=V]...\n"
        "usage: grumlet-host validate PLUGIN.so [options]\n"
        "  --rates LIST     sample rates, comma-separated (default 22050,44100,48000,96000,192000)\n"
        "  --blocks LIST    block sizes, comma-separated (default 1,7,64,512,4096)\n"
        "  --only LIST      run only these checks: load, open-close, instances, render, parameters,\n"
        "                   parameters-threaded, state, realtime, other-thread, host-order, editor\n"
        "  --timeout S      seconds one check may take (default 300)\n"
        "  --tail-limit S   seconds after release within which the output must fall silent (default 10)\n"
        "  --seed N         seed of the random parameter values (default 1)\n"
        "  --no-fork        run every check in this process (a crash ends the battery)\n";
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) items.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Parses a number option within [lo, hi].
bool NumberArg(const char* name, const char* text, double lo, double hi, double& value) {
  double v;
  if (!rtl::TryParseFloat(text, v) || v < lo || v > hi) {
    std::cerr << "error: " << name << " wants a number from " << lo << " to " << hi << ", not \"" << text
              << "\"\n";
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
      if (!NumberArg("--rate", argv[++i], 1, 1000000, v)) return 2;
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
    } else if (a == "--gain" && hasValue) {
      if (!NumberArg("--gain", argv[++i], -100, 40, o.gainDb)) return 2;
    } else if (a == "--format" && hasValue) {
      const std::string f = argv[++i];
      if (f == "float")
        o.pcm24 = false;
      else if (f == "pcm24")
        o.pcm24 = true;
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

int Validate(int argc, char** argv) {
  host::ValidateOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--rates" && hasValue) {
      o.rates.clear();
      for (const std::string& item : SplitList(argv[++i])) {
        double v;
        if (!NumberArg("--rates", item.c_str(), 1, 1000000, v)) return 2;
        o.rates.push_back(v);
      }
    } else if (a == "--blocks" && hasValue) {
      o.blocks.clear();
      for (const std::string& item : SplitList(argv[++i])) {
        int32_t v;
        if (!rtl::TryParseInt(item, v) || v < 1 || v > 65536) {
          std::cerr << "error: --blocks wants whole numbers from 1 to 65536\n";
          return 2;
        }
        o.blocks.push_back(v);
      }
    } else if (a == "--only" && hasValue) {
      o.only = SplitList(argv[++i]);
    } else if (a == "--timeout" && hasValue) {
      if (!NumberArg("--timeout", argv[++i], 1, 86400, o.timeout)) return 2;
    } else if (a == "--tail-limit" && hasValue) {
      if (!NumberArg("--tail-limit", argv[++i], 0.5, 600, o.tailLimit)) return 2;
    } else if (a == "--seed" && hasValue) {
      int32_t v;
      if (!rtl::TryParseInt(argv[++i], v) || v < 0) {
        std::cerr << "error: --seed wants a whole number of 0 or more\n";
        return 2;
      }
      o.seed = static_cast<uint32_t>(v);
    } else if (a == "--no-fork") {
      o.isolate = false;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "error: unknown or incomplete option \"" << a << "\"\n";
      Usage(std::cerr);
      return 2;
    } else if (o.plugin.empty()) {
      o.plugin = a;
    } else {
      std::cerr << "error: unexpected argument \"" << a << "\"\n";
      return 2;
    }
  }
  if (o.plugin.empty() || o.rates.empty() || o.blocks.empty()) {
    Usage(std::cerr);
    return 2;
  }
  return host::RunValidate(o, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) return Render(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "validate") == 0) return Validate(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "params") == 0)
    return host::ParamsCommand(argc, argv, std::cout, std::cerr);
  if (argc >= 2 && std::strcmp(argv[1], "editor") == 0)
    return host::EditorCommand(argc, argv, std::cout, std::cerr);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(std::cout);
    return 0;
  }
  Usage(std::cerr);
  return 2;
}

// grumlet-host: a command-line VST 2.x host.
//   grumlet-host render PLUGIN.so INPUT.mid -o OUT.wav [--rate=44100] [--block=512]
//                [--tempo=120] [--tail=2] [--gain=0] [--format=float|pcm24]
//                [--channel=N|all[:M]] [--chunk-in=FILE]
//   grumlet-host params PLUGIN.so [--chunk-in=FILE] [--set=I=V]... [--chunk-out=FILE]
//   grumlet-host editor PLUGIN.so [--seconds=N] [--screenshot=OUT.png] [--print-params]
//   grumlet-host validate PLUGIN.so [--rates=LIST] [--blocks=LIST] [--only=CHECKS] ...
//   grumlet-host --version | --help | COMMAND --help
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/CommandLine.h"
#include "host/EditorHost.h"
#include "host/Params.h"
#include "host/Render.h"
#include "host/Validate.h"
#include "platform/rtl/NumberText.h"

using namespace grumlet;
using grumlet::host::CommandHelp;
using grumlet::host::CommandLine;
using grumlet::host::ReadCommandLine;
using grumlet::host::UsageError;

namespace {

// The render command's help, handed to ReadCommandLine for -h and --help and to UsageError when -o
// is missing, so both print the same text.
const CommandHelp RenderHelp{
    "render",
    "usage: grumlet-host render PLUGIN.so INPUT.mid -o OUT.wav [options]\n"
    "Plays a Standard MIDI File through a VST 2.x instrument into a stereo WAV file.\n"
    "  -o, --output=FILE  the WAV file (written completely or not at all): a file, not a pipe or a\n"
    "                     terminal, as its header is written last (/dev/null is taken)\n"
    "  --rate=HZ          sample rate (default 44100)\n"
    "  --block=FRAMES     block size (default 512)\n"
    "  --tempo=BPM        tempo until the file's first tempo event (default 120)\n"
    "  --tail=SECONDS     time rendered after the last event (default 2)\n"
    "  --gain=DB          gain applied to the output before it is written (default 0)\n"
    "  --format=F         float (32-bit, default) or pcm24\n"
    "  --channel=N[:M]    send the notes, controllers, pitch bend, pressure and programs of MIDI\n"
    "                     channel N (1-16) on channel M (default 1), those of other channels not\n"
    "                     at all (without it every message goes on its own channel)\n"
    "  --channel=all[:M]  send those of every channel on channel M (default 1)\n"
    "  --chunk-in=FILE    hand the file's bytes to the plug-in as its state (chunk) before the\n"
    "                     first block, as a host restoring a project does\n"
    "  -h, --help         this text\n"};

// The help of validate; its list of checks is the battery's own, wrapped at 92 columns.
const CommandHelp& ValidateHelp() {
  // Built once, on the first call, because the list of checks comes from the battery at run time
  // rather than from a literal. Being static, the string outlives every use of the CommandHelp
  // that points into it.
  static const std::string text = [] {
    std::string t =
        "usage: grumlet-host validate PLUGIN.so [options]\n"
        "Runs the validation battery on a VST 2.x plug-in.\n"
        "  --rates=LIST       sample rates, comma-separated (default 22050,44100,48000,96000,192000)\n"
        "  --blocks=LIST      block sizes, comma-separated (default 1,7,64,512,4096)\n";
    // The check names are laid out after this label, each preceded by a space. A line is written
    // out as soon as the next name would carry it past 92 columns.
    std::string line = "  --only=LIST        run only these checks:";
    const std::vector<std::string>& names = host::ValidateCheckNames();
    for (size_t i = 0; i < names.size(); ++i) {
      // Every name but the last gets a trailing comma. With three names a, b, c this gives " a, b,
      // c".
      const std::string item = names[i] + (i + 1 < names.size() ? "," : "");
      // The width test comes before the name is added. For example, a 60-column line with an
      // 11-character item gives 60 + 1 + 11 = 72, so the item stays on that line.
      if (line.size() + 1 + item.size() > 92) {
        t += line + "\n";
        // Continuation lines start with 20 spaces, so the names line up under the description
        // column of the other options.
        line = std::string(20, ' ');
      }
      line += " " + item;
    }
    // The last line is written after the loop. It is never empty, because it holds at least the
    // label or the indent.
    t += line + "\n";
    t += "  --timeout=S        seconds one check may take (default 300); a call the check waits for is\n"
         "                     named as hung when a tenth of them is left (a second at least, half at most)\n"
         "  --tail-limit=S     seconds after release within which the output must fall silent (default 10)\n"
         "  --seed=N           seed of the random parameter values (default 1)\n"
         "  --no-fork          run every check in this process (a crash ends the battery)\n"
         "  -h, --help         this text\n";
    return t;
  }();
  // The CommandHelp keeps text.c_str(), which stays valid because `text` is a function-local
  // static that lives until the program ends.
  static const CommandHelp help{"validate", text.c_str()};
  return help;
}

// Printed only for --help and -h, to standard output. An unknown or missing command gets the short
// two-line usage in main instead.
void Usage(std::ostream& os) {
  os << "usage: grumlet-host COMMAND [options]\n"
        "A command-line VST 2.x host.\n"
        "  render PLUGIN.so INPUT.mid -o OUT.wav   play a MIDI file through a plug-in into a WAV file\n"
        "  validate PLUGIN.so                      run the validation battery on a plug-in\n"
        "  params PLUGIN.so                        list a plug-in's parameters\n"
        "  editor PLUGIN.so                        open a plug-in's editor in a window\n"
        "  --version                               the program's version\n"
        "grumlet-host COMMAND --help lists a command's options.\n";
}

// Splits at commas and drops empty items. "44100,,48000," gives {"44100", "48000"}, and "" or ","
// gives nothing, which Validate then reports as a list naming no value.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The test uses <= so that a text ending just after a comma still passes through once. The break
  // on npos is what ends the loop.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) items.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// A bound in a message, written out in full (1000000, not 1e+06).
std::string Bound(double v) {
  char text[64];
  // %.15g prints whole bounds without an exponent and fractions as they are: 1000000 gives
  // "1000000" and 0.5 gives "0.5".
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Parses a number option within [lo, hi].
bool NumberArg(const std::string& name, const std::string& text, double lo, double hi, double& value) {
  double v;
  // Both bounds are inclusive. On failure `value` is left untouched, so the option's default stays
  // in place when the caller writes straight into an options field.
  if (!rtl::TryParseFloat(text, v) || v < lo || v > hi) {
    std::cerr << "error: --" << name << " wants a number from " << Bound(lo) << " to " << Bound(hi)
              << ", not \"" << text << "\"\n";
    return false;
  }
  value = v;
  return true;
}

// "N", "all", "N:M" or "all:M", channels counted from 1.
bool ChannelArg(const std::string& text, host::RenderOptions& o) {
  // With no colon, substr(0, npos) takes the whole text and M stays 1.
  const size_t colon = text.find(':');
  const std::string from = text.substr(0, colon);
  int32_t n = 0, m = 1;
  // "all" is turned into AllChannels + 1, so the n - 1 below stores AllChannels.
  if (from == "all")
    n = host::RenderOptions::AllChannels + 1;
  else if (!rtl::TryParseInt(from, n) || n < 1 || n > 16)
    return false;
  // M is read only after a colon. For example, "3:10" stores channel 2 and channelTo 9, while
  // "all" stores AllChannels and channelTo 0.
  if (colon != std::string::npos && (!rtl::TryParseInt(text.substr(colon + 1), m) || m < 1 || m > 16))
    return false;
  // Users count channels from 1, while RenderOptions counts from 0.
  o.channel = n - 1;
  o.channelTo = m - 1;
  return true;
}

int Render(int argc, char** argv) {
  CommandLine line;
  // A status of 0 or more ends the command with that status, for example after help or a usage
  // error. Parsing goes on only on a negative result, with both operands present.
  if (const int status =
          ReadCommandLine(argc, argv,
                          {{"output", 'o', true},
                           {"rate", 0, true},
                           {"block", 0, true},
                           {"tempo", 0, true},
                           {"tail", 0, true},
                           {"gain", 0, true},
                           {"format", 0, true},
                           {"channel", 0, true},
                           {"chunk-in", 0, true}},
                          RenderHelp, {"PLUGIN.so", "INPUT.mid"}, 2, line, std::cout, std::cerr);
      status >= 0)
    return status;
  host::RenderOptions o;
  o.plugin = line.operands[0];
  o.midi = line.operands[1];
  // Options are handled in the order given, so a repeated option overwrites the earlier value.
  for (const auto& [name, value] : line.options) {
    if (name == "output") {
      o.output = value;
    } else if (name == "rate") {
      double v;
      if (!NumberArg(name, value, 1, 1000000, v)) return 2;
      // A round trip through long rejects fractional rates. For example, 44100.5 becomes 44100,
      // which is not 44100.5.
      if (v != static_cast<double>(static_cast<long>(v))) {
        std::cerr << "error: --rate wants a whole number of Hz\n";
        return 2;
      }
      o.sampleRate = v;
    } else if (name == "block") {
      int32_t v;
      if (!rtl::TryParseInt(value, v) || v < 1 || v > 65536) {
        std::cerr << "error: --block wants a whole number from 1 to 65536\n";
        return 2;
      }
      o.blockSize = v;
    } else if (name == "tempo") {
      if (!NumberArg(name, value, 1, 1000, o.tempo)) return 2;
    } else if (name == "tail") {
      if (!NumberArg(name, value, 0, 600, o.tail)) return 2;
    } else if (name == "gain") {
      if (!NumberArg(name, value, -100, 40, o.gainDb)) return 2;
    } else if (name == "format") {
      if (value == "float")
        o.pcm24 = false;
      else if (value == "pcm24")
        o.pcm24 = true;
      else {
        std::cerr << "error: --format is float or pcm24\n";
        return 2;
      }
    } else if (name == "channel") {
      if (!ChannelArg(value, o)) {
        std::cerr << "error: --channel wants N or all, then :M if not 1 (N and M from 1 to 16), not \""
                  << value << "\"\n";
        return 2;
      }
    } else if (name == "chunk-in") {
      o.chunkIn = value;
    }
  }
  // -o is checked after the loop, as ReadCommandLine knows nothing of required options. The error
  // goes through UsageError so the help accompanies it.
  if (o.output.empty()) return UsageError(RenderHelp, "missing -o OUT.wav (the file to write)", std::cerr);
  // RunRender's result becomes the process exit status.
  return host::RunRender(o, std::cout, std::cerr);
}

int Validate(int argc, char** argv) {
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv,
                                         {{"rates", 0, true},
                                          {"blocks", 0, true},
                                          {"only", 0, true},
                                          {"timeout", 0, true},
                                          {"tail-limit", 0, true},
                                          {"seed", 0, true},
                                          {"no-fork", 0, false}},
                                         ValidateHelp(), {"PLUGIN.so"}, 1, line, std::cout, std::cerr);
      status >= 0)
    return status;
  host::ValidateOptions o;
  o.plugin = line.operands[0];
  for (const auto& [name, value] : line.options) {
    if (name == "rates") {
      // The defaults are cleared before the items are added, so the list given replaces them
      // rather than extending them.
      o.rates.clear();
      for (const std::string& item : SplitList(value)) {
        double v;
        if (!NumberArg(name, item, 1, 1000000, v)) return 2;
        o.rates.push_back(v);
      }
    } else if (name == "blocks") {
      o.blocks.clear();
      for (const std::string& item : SplitList(value)) {
        int32_t v;
        if (!rtl::TryParseInt(item, v) || v < 1 || v > 65536) {
          std::cerr << "error: --blocks wants whole numbers from 1 to 65536\n";
          return 2;
        }
        o.blocks.push_back(v);
      }
    } else if (name == "only") {
      // The names are passed through unchecked here.
      o.only = SplitList(value);
    } else if (name == "timeout") {
      if (!NumberArg(name, value, 1, 86400, o.timeout)) return 2;
    } else if (name == "tail-limit") {
      if (!NumberArg(name, value, 0.5, 600, o.tailLimit)) return 2;
    } else if (name == "seed") {
      int32_t v;
      // Negative seeds are refused, so the cast to uint32_t never wraps.
      if (!rtl::TryParseInt(value, v) || v < 0) {
        std::cerr << "error: --seed wants a whole number of 0 or more\n";
        return 2;
      }
      o.seed = static_cast<uint32_t>(v);
    } else if (name == "no-fork") {
      // With isolate off, every check runs in this process.
      o.isolate = false;
    }
  }
  // An option such as "--rates=," clears the defaults and adds nothing. These checks catch that
  // case after parsing.
  if (o.rates.empty()) return UsageError(ValidateHelp(), "--rates names no rate", std::cerr);
  if (o.blocks.empty()) return UsageError(ValidateHelp(), "--blocks names no block size", std::cerr);
  const int status = host::RunValidate(o, std::cout, std::cerr);
  if (host::ValidateLeftCallsRunning()) {
    // A call given up on may still be inside the plug-in: the exit handlers would destroy the
    // plug-in's and the runtime's objects under it, so the process ends without them.
    std::cout.flush();
    // _exit does not flush buffered output, so the C++ streams and then every C stream (fflush
    // with nullptr) are flushed first. Without this, the report could be lost.
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Each handler receives the whole argv, command included.
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "render") return Render(argc, argv);
  if (command == "validate") return Validate(argc, argv);
  if (command == "params") return host::ParamsCommand(argc, argv, std::cout, std::cerr);
  if (command == "editor") return host::EditorCommand(argc, argv, std::cout, std::cerr);
  if (command == "--help" || command == "-h") {
    Usage(std::cout);
    return 0;
  }
  if (command == "--version") {
    std::cout << "grumlet-host " GRUMLET_VERSION "\n";
    return 0;
  }
  // Anything else, an empty command, a stray option or an unknown word, ends with status 2, as the
  // commands' usage errors do.
  if (command.empty())
    std::cerr << "error: no command given\n";
  else if (command[0] == '-')
    std::cerr << "error: unknown option " << command << " (a command comes first)\n";
  else
    std::cerr << "error: unknown command \"" << command << "\"\n";
  std::cerr << "usage: grumlet-host COMMAND [options]\n(grumlet-host --help lists the commands)\n";
  return 2;
}

// The params command: loads a plug-in, optionally restores a chunk and sets parameters through the
// plug-in interface, then prints every parameter: index, name, value and display text.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "host/PluginLoader.h"

namespace grumlet::host {

struct ParamsOptions {
  std::string plugin;
  std::string chunkIn;                          // a file whose bytes go to effSetChunk; empty: none
  std::vector<std::pair<int32_t, float>> sets;  // setParameter calls, in order
};

// One line per parameter: "index<TAB>name<TAB>value<TAB>display", value with 6 decimals.
void PrintParams(PluginInstance& plugin, std::ostream& out);

// Returns the process exit status: 0 success, 1 failure (reported on `err`).
int RunParams(const ParamsOptions& options, std::ostream& out, std::ostream& err);
// The command line "params PLUGIN.so [--chunk-in FILE] [--set I=V]..." (argv[1] is "params");
// 2 for a bad command line.
int ParamsCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// The arguments a subcommand's command line reads alike once its own options are ruled out:
// -h/--help, an unknown or incomplete option, the one plug-in path and a second path. Answers -1
// when the argument was taken (the plug-in path), else the exit status the command returns.
int SharedArgument(const std::string& a, const char* usage, std::string& plugin, std::ostream& out,
                   std::ostream& err);
// After the last argument: 2 with the usage when no plug-in was named, else -1.
int CheckPluginNamed(const std::string& plugin, const char* usage, std::ostream& err);

}  // namespace grumlet::host

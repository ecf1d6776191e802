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

}  // namespace grumlet::host

// The params command: loads a plug-in, optionally restores a chunk and sets parameters through the
// plug-in interface, then prints every parameter: index, name, value and display text, and
// optionally writes the state after the sets to a file.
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
  std::string chunkOut;                         // the file that receives effGetChunk's bytes; empty: none
};

// One line per parameter: "index<TAB>name<TAB>value<TAB>display", value with 6 decimals.
void PrintParams(PluginInstance& plugin, std::ostream& out);

// Hands the bytes of the file `path` to an open instance of the plug-in file `pluginPath` as its
// state (effSetChunk). A plug-in answers a state it refuses as one it takes, and asking for the
// state back may make it save files, so whether it took them is seen from outside: its parameters
// (values and display texts) and program name moved, or, where they did not (a state equal to the
// one it had, or a refused one), a second instance whose parameters were moved away first is
// handed the same bytes and moves back (a refused state leaves it where it was). False with a
// message when the file cannot be read or the plug-in refused it.
bool RestoreChunk(PluginInstance& plugin, const std::string& pluginPath, const std::string& path,
                  std::string& error);

// Returns the process exit status: 0 success, 1 failure (reported on `err`), 2 a parameter the
// plug-in does not have.
int RunParams(const ParamsOptions& options, std::ostream& out, std::ostream& err);
// The command line "params PLUGIN.so [--chunk-in FILE] [--set I=V]... [--chunk-out FILE]" (argv[1]
// is "params"); 2 for a bad command line.
int ParamsCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace grumlet::host

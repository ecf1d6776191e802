// The command lines of grumlet-host's commands, read with getopt_long: long options with their
// value after "=" or as the next argument, short ones where a command has them, options and
// operands in any order, "--" ending the options. Every command takes -h/--help.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

namespace grumlet::host {

struct OptionSpec {
  const char* name;    // the long name, without "--"
  char shortName = 0;  // 0: none
  bool hasValue = false;
};

struct CommandLine {
  struct Option {
    std::string name;  // the long name
    std::string value;
  };
  std::vector<Option> options;        // in the order given
  std::vector<std::string> operands;  // the arguments that are no options
  bool help = false;
};

// Reads the arguments after `argv[1]` (the command's name). False with a one-line `error` for an
// unknown option, a missing value or a value given to an option that takes none.
bool ParseCommandLine(int argc, char** argv, std::initializer_list<OptionSpec> specs, CommandLine& line,
                      std::string& error);

// A command's help text: "usage: ..." on its first line, the options after it.
struct CommandHelp {
  const char* name;
  const char* text;
};

// Prints "error: <what>", the command's usage line and where the whole help is; returns 2, the
// exit status of a usage error.
int UsageError(const CommandHelp& help, const std::string& what, std::ostream& err);

// The common start of a command: parses, answers --help (0 on `out`), a mistake (2 on `err`), and
// a count of operands outside [minOperands, maxOperands] (2). -1 when the command goes on.
int ReadCommandLine(int argc, char** argv, std::initializer_list<OptionSpec> specs, const CommandHelp& help,
                    const std::vector<const char*>& operandNames, size_t minOperands, CommandLine& line,
                    std::ostream& out, std::ostream& err);

}  // namespace grumlet::host

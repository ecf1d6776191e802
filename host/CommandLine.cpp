/*
 * Parses a subcommand's arguments with getopt_long against a list of option specs.
 * ParseCommandLine builds the option table, resets getopt's global state and collects the options
 * in the order given, plus the operands left over. ReadCommandLine adds the help text and the
 * operand count checks. It returns 0 after printing help, 2 after a usage error and -1 when the
 * command should run.
 */
#include "host/CommandLine.h"

#include <getopt.h>

#include <ostream>

namespace grumlet::host {

// line is cleared first. On failure it still holds any options read before the bad one, and error
// holds the message.
bool ParseCommandLine(int argc, char** argv, std::initializer_list<OptionSpec> specs, CommandLine& line,
                      std::string& error) {
  line = CommandLine{};
  // getopt_long's table; a long option without a short name answers with 256 + its index.
  std::vector<option> table;
  std::string shorts = ":h";  // ':' first: a missing value answers ':' instead of '?'
  table.push_back({"help", no_argument, nullptr, 'h'});
  int index = 0;
  for (const OptionSpec& s : specs) {
    // index counts every spec, with or without a short name. So a third spec with no short name
    // answers 258, and the lookup below counts the same way.
    const int value = s.shortName != 0 ? s.shortName : 256 + index;
    table.push_back({s.name, s.hasValue ? required_argument : no_argument, nullptr, value});
    if (s.shortName != 0) shorts += std::string(1, s.shortName) + (s.hasValue ? ":" : "");
    ++index;
  }
  table.push_back({nullptr, 0, nullptr, 0});

  // argv[1] (the command) stands where getopt expects the program's name.
  const int count = argc - 1;
  char** args = argv + 1;
  optind = 0;  // a fresh scan: the parser keeps state between calls
  opterr = 0;
  for (;;) {
    const int c = getopt_long(count, args, shorts.c_str(), table.data(), nullptr);
    if (c == -1) break;
    // The argument that was read last: an unknown long option, or one that lacks its value.
    const std::string given = optind >= 1 && optind <= count ? args[optind - 1] : "";
    if (c == '?') {
      // A short option below 256 is named by its letter. Otherwise a given "--name=value" is
      // reported as an option that takes no value, naming the part before '='.
      error = optopt != 0 && optopt < 256 ? "unknown option -" + std::string(1, static_cast<char>(optopt))
              : given.find('=') != std::string::npos && given.rfind("--", 0) == 0
                  ? "option " + given.substr(0, given.find('=')) + " takes no value"
                  : "unknown option " + given;
      return false;
    }
    if (c == ':') {
      const bool asLong = given.rfind("--", 0) == 0 || optopt == 0 || optopt >= 256;
      error =
          "option " + (asLong ? given : "-" + std::string(1, static_cast<char>(optopt))) + " needs a value";
      return false;
    }
    if (c == 'h') {
      line.help = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    int i = 0;
    for (const OptionSpec& s : specs) {
      // If two specs match the same value, the later one wins.
      if ((s.shortName != 0 && c == s.shortName) || c == 256 + i) spec = &s;
      ++i;
    }
    if (spec == nullptr) continue;
    line.options.push_back({spec->name, optarg != nullptr ? optarg : ""});
  }
  // Everything from optind up to count is an operand.
  for (int i = optind; i < count; ++i) line.operands.push_back(args[i]);
  return true;
}

int UsageError(const CommandHelp& help, const std::string& what, std::ostream& err) {
  const std::string text = help.text;
  // When the help text has no newline, find's npos plus one wraps to 0 and no line is printed.
  err << "error: " << what << "\n"
      << text.substr(0, text.find('\n') + 1) << "(grumlet-host " << help.name
      << " --help lists the options)\n";
  return 2;
}

int ReadCommandLine(int argc, char** argv, std::initializer_list<OptionSpec> specs, const CommandHelp& help,
                    const std::vector<const char*>& operandNames, size_t minOperands, CommandLine& line,
                    std::ostream& out, std::ostream& err) {
  std::string error;
  if (!ParseCommandLine(argc, argv, specs, line, error)) return UsageError(help, error, err);
  if (line.help) {
    out << help.text;
    return 0;
  }
  if (line.operands.size() > operandNames.size())
    return UsageError(help, "unexpected argument \"" + line.operands[operandNames.size()] + "\"", err);
  // operandNames[size] names the first missing operand, so minOperands must not exceed
  // operandNames.size().
  if (line.operands.size() < minOperands)
    return UsageError(help, std::string("missing ") + operandNames[line.operands.size()], err);
  return -1;
}

}  // namespace grumlet::host

// The params command: every parameter of a plug-in through the plug-in interface, after an
// optional chunk and parameter sets.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/Params.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::plugin;

namespace grumlet::host {
namespace {

const std::string BinaryDir = GRUMLET_BINARY_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int RunParamsCommand(std::vector<std::string> args, std::string& out, std::string& err) {
  args.insert(args.begin(), {"grumlet-host", "params"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream o, e;
  const int status = ParamsCommand(static_cast<int>(argv.size()), argv.data(), o, e);
  out = o.str();
  err = e.str();
  return status;
}

TEST(ParamsCommand, EveryParameterOfGrumlet) {
  std::string out, err;
  ASSERT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--set", "0=1"}, out, err), 0) << err;
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), size_t(HostParameterCount));
  // Parameter 0 switches the extended range and reads as it was set.
  EXPECT_EQ(lines[0], "0\tExtended\t1\tOn");
  EXPECT_EQ(lines[444].rfind("444\t", 0), 0u);
}

TEST(ParamsCommand, BadCommandLinesAndFiles) {
  std::string out, err;
  EXPECT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--set", "x=1"}, out, err), 2);
  EXPECT_NE(err.find("--set"), std::string::npos);
  EXPECT_EQ(RunParamsCommand({}, out, err), 2);
  EXPECT_EQ(RunParamsCommand({BinaryDir + "/Grumlet.so", "--chunk-in", "/nonexistent/chunk"}, out, err), 1);
  EXPECT_NE(err.find("cannot read"), std::string::npos);
  EXPECT_EQ(RunParamsCommand({BinaryDir + "/no-such-plugin.so"}, out, err), 1);
}

}  // namespace
}  // namespace grumlet::host

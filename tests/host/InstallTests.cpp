// "cmake --install": the plug-in and the host land in their folders, and installing again while
// a host has the installed plug-in loaded leaves that host running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/PluginLoader.h"

namespace grumlet::host {
namespace {

int Install(const std::string& prefix) {
  const std::string command = std::string(GRUMLET_CMAKE_COMMAND) + " --install " + GRUMLET_BINARY_DIR +
                              " --prefix " + prefix + " >/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One block of the instance's output; false when it is not finite.
bool RenderBlock(PluginInstance& p) {
  vst::AEffect* fx = p.Effect();
  std::vector<float> l(256), r(256);
  float* outs[2] = {l.data(), r.data()};
  fx->processReplacing(fx, nullptr, outs, 256);
  for (size_t i = 0; i < l.size(); ++i)
    if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return false;
  return true;
}

TEST(InstallTests, InstallingAgainKeepsALoadedPluginRunning) {
  char tmpl[] = "/tmp/grumlet-install-XXXXXX";
  const std::string prefix = ::mkdtemp(tmpl);
  const std::string plugin = prefix + "/lib/lxvst/Grumlet.so";
  ASSERT_EQ(Install(prefix), 0);
  struct stat first {};
  ASSERT_EQ(::stat(plugin.c_str(), &first), 0) << plugin;
  EXPECT_EQ(first.st_mode & 0777, 0755u);
  EXPECT_EQ(::access((prefix + "/bin/grumlet-host").c_str(), X_OK), 0);

  std::string error;
  auto loaded = PluginInstance::Load(plugin, error);
  ASSERT_TRUE(loaded) << error;
  loaded->Dispatch(vst::PluginOpcode::Open);
  loaded->Dispatch(vst::PluginOpcode::SetSampleRate, 0, 0, nullptr, 44100.0f);
  loaded->Dispatch(vst::PluginOpcode::SetBlockSize, 0, 256);
  loaded->Dispatch(vst::PluginOpcode::MainsChanged, 0, 1);
  ASSERT_TRUE(RenderBlock(*loaded));

  // Installed again: a new file (the loaded one stays mapped, whole), and the loaded instance
  // goes on rendering.
  ASSERT_EQ(Install(prefix), 0);
  struct stat second {};
  ASSERT_EQ(::stat(plugin.c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_TRUE(RenderBlock(*loaded));
  loaded.reset();
  std::system(("rm -rf '" + prefix + "'").c_str());
}

}  // namespace
}  // namespace grumlet::host

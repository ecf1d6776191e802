// Creating an instance with and without its editor pages. Hosts and plug-in scanners create
// instances that never show an editor, and every instance builds all four pages (and so its host
// parameters) in its constructor: this shows what that costs. Prints the median time of each and
// their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "editor/EditorUnit.h"
#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

namespace {

intptr_t Host(grumlet::vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == grumlet::vst::HostOpcode::Version ? 2400 : 0;
}

// Median milliseconds of creating and closing one instance.
double MedianCreateMs(int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto* synth = new XSynthesizer(&Host);
    const auto made = std::chrono::steady_clock::now();
    grumlet::vst::AEffect* e = synth->getAeffect();
    e->dispatcher(e, grumlet::vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
    ms.push_back(std::chrono::duration<double, std::milli>(made - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  BuildStartupTables();
  SetEditorFactory(nullptr);
  MedianCreateMs(3);
  const double bare = MedianCreateMs(41);
  InstallSynthEditor();
  MedianCreateMs(3);
  const double pages = MedianCreateMs(41);
  std::printf("create an instance, no editor pages   %8.3f ms\n", bare);
  std::printf("create an instance, with editor pages %8.3f ms\n", pages);
  std::printf("ratio                                  %8.2f\n", bare > 0 ? pages / bare : 0.0);
  return 0;
}

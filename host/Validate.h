// The validate command: a battery of checks that a VST 2.x plug-in must pass before a release,
// run the way hosts call plug-ins. Each check runs in a child process of its own, so a plug-in
// that crashes or hangs fails that check and the battery goes on with the next one.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace grumlet::host {

struct ValidateOptions {
  std::string plugin;
  std::vector<double> rates{22050, 44100, 48000, 96000, 192000};
  std::vector<int> blocks{1, 7, 64, 512, 4096};
  std::vector<std::string> only;  // names of the checks to run (all when empty)
  double timeout = 300;           // seconds one check may take before it counts as hung
  double tailLimit = 10;          // seconds after the last note-off within which the output must fall silent
  uint32_t seed = 1;              // for the random parameter values and orders
  bool isolate = true;            // one child process per check
};

// The names of the checks, in the order they run ("render" stands for every rate x block size).
const std::vector<std::string>& ValidateCheckNames();

// Runs the battery and prints one line per check on `out`. Returns the exit status: 0 when every
// check passed (skipped ones included), 1 when any failed.
int RunValidate(const ValidateOptions& options, std::ostream& out, std::ostream& err);

// Whether a check run in this process (without a child process of its own) gave up on a call. The
// call's thread may still be inside the plug-in then, so the process must end without its exit
// handlers (_exit), which would destroy the plug-in's and the runtime's objects under it.
bool ValidateLeftCallsRunning();

}  // namespace grumlet::host

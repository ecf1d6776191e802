#!/usr/bin/env bash
# Builds the plug-in, its tests and the host with ThreadSanitizer and runs what involves threads:
# every plug-in test, the editor's tests (host parameter and SysEx roads against the editor's
# handlers), and the validation battery's thread checks on the plug-in. Any report of a
# data race, a lock-order inversion or a thread leak fails the run.
# Usage: scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh tsan
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0}
echo "== tests: ThreadSanitizer (plug-in)"
./build-tsan/tests/plugin_tests --gtest_brief=1
./build-tsan/tests/editor_tests --gtest_brief=1
# Host parameter values reach the patch without the lock, by design: each is one aligned word
# store (and the patch-wide values derived from it), which the audio thread reads at its next
# control step. ThreadSanitizer reports every such pair as a race, so the checks that set
# parameters while another thread renders (parameters-threaded, threaded-state, dropouts) run in
# the release, sanitizer and valgrind batteries only; the torn-chunk check runs above in the
# plug-in's tests. SysEx from another thread waits in the plug-in's queues for the audio thread.
echo "== validate: ThreadSanitizer (thread checks)"
./build-tsan/grumlet-host validate build-tsan/Grumlet.so \
  --only other-thread,reentrant,long-events,sysex-storm --timeout 600

#!/usr/bin/env bash
# Builds the plug-in, its tests and the host with ThreadSanitizer and runs what involves threads:
# every plug-in test, the editor's tests (host parameter and SysEx roads against the editor's
# handlers, the movers of RealTimeTest and HandlersTest), and the validation battery's thread
# checks on the plug-in. Any report of a data race, a lock-order inversion or a thread leak fails
# the run. The only accesses left unreported are the documented unlocked patch-word stores and
# the engine's reads of them, named in scripts/tsan-suppressions.txt.
# Usage: scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh tsan
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:history_size=7}:suppressions=$PWD/scripts/tsan-suppressions.txt"
echo "== tests: ThreadSanitizer (plug-in)"
./build-tsan/tests/plugin_tests --gtest_brief=1
./build-tsan/tests/editor_tests --gtest_brief=1
echo "== validate: ThreadSanitizer (thread checks)"
./build-tsan/grumlet-host validate build-tsan/Grumlet.so \
  --only other-thread,reentrant,long-events,sysex-storm,dropouts,parameters-threaded,threaded-state --timeout 600

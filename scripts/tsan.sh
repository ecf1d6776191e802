#!/usr/bin/env bash
# Builds the plug-in and its in-process test programs with ThreadSanitizer (build-tsan/) and runs
# them: the plug-in's host calls, event deliveries, parameter and SysEx roads and the editor's
# handlers on several threads at once. Exits non-zero on a test failure or a reported race.
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=-fsanitize=thread
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMLET_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_C_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" \
  -DCMAKE_MODULE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" >/dev/null
cmake --build build-tsan --target plugin_tests editor_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
echo "== tests: thread sanitizer"
./build-tsan/tests/plugin_tests
./build-tsan/tests/editor_tests

#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configuration,
# and runs every test suite in both; the engine's and the plug-in's tests run once more in the
# release build with the four-lane steps forced, so they are exercised on every processor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for kind in release sanitize; do
  scripts/build.sh "$kind"
  dir=build; retry=()
  # LeakSanitizer's own tracer thread sometimes crashes with a signal while it stops the threads
  # of a process at exit on a loaded machine ("Tracer caught signal 11"), after every test of
  # that process passed: a test that fails in the sanitizer build runs once more.
  [ "$kind" = sanitize ] && dir=build-sanitize && retry=(--repeat until-pass:2)
  echo "== tests: $kind"
  # ctest runs inside the build folder (its --test-dir needs CMake 3.20). The screen is given:
  # xvfb-run's own default differs between distributions (640x480 at 8 bits on some), and the
  # window tests read 24-bit pixels and place the editor and its dialogs side by side.
  if command -v xvfb-run >/dev/null; then
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" "${retry[@]}")
  else
    (cd "$dir" && ctest --output-on-failure -j "$(nproc)" "${retry[@]}")
  fi
done
echo "== engine and plug-in tests: release, GRUMLET_LANES=4"
(cd build && GRUMLET_LANES=4 ctest -L '^(engine|plugin)_tests$' --output-on-failure -j "$(nproc)")

#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configuration,
# and runs every test suite in both; the engine's and the plug-in's tests run once more in the
# release build with the four-lane steps forced, so they are exercised on every processor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs ctest in the build folder $1 with the options that follow. ctest runs inside the folder
# (its --test-dir needs CMake 3.20). The screen is given: xvfb-run's own default differs between
# distributions (640x480 at 8 bits on some), and the window tests read 24-bit pixels and place
# the editor and its dialogs side by side.
run_tests() {
  local dir=$1
  shift
  if command -v xvfb-run >/dev/null; then
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure "$@")
  else
    (cd "$dir" && ctest --output-on-failure "$@")
  fi
}

# Whether every test that failed in the last run in the build folder $1 failed only through
# LeakSanitizer's own tracer crash: its output has the tracer's report and no failed assertion.
only_tracer_crashes() {
  local failed=$1/Testing/Temporary/LastTestsFailed.log log=$1/Testing/Temporary/LastTest.log name output
  [ -s "$failed" ] || return 1
  while IFS=: read -r _ name; do
    # The test's part of the log: from its "n/N Testing: name" line to the next test's.
    output=$(awk -v name="$name" '$2 == "Testing:" { on = ($3 == name) } on' "$log")
    grep -qE 'Tracer caught signal|LeakSanitizer has encountered a fatal error' <<<"$output" || return 1
    ! grep -q '^\[  FAILED  \]' <<<"$output" || return 1
  done <"$failed"
}

for kind in release sanitize; do
  scripts/build.sh "$kind"
  dir=build
  [ "$kind" = sanitize ] && dir=build-sanitize
  echo "== tests: $kind"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"  # an earlier run's list never counts
  run_tests "$dir" -j "$(nproc)" && continue
  # LeakSanitizer's own tracer thread sometimes crashes with a signal while it stops the threads
  # of a process at exit on a loaded machine ("Tracer caught signal 11"), after every test of
  # that process passed. In the sanitizer build the failed tests run once more, only when that
  # crash is all that went wrong; any other failure fails at once.
  if [ "$kind" = sanitize ] && only_tracer_crashes "$dir"; then
    echo "== tests: $kind, those stopped by LeakSanitizer's tracer crash once more"
    run_tests "$dir" --rerun-failed
  else
    exit 1
  fi
done
echo "== engine and plug-in tests: release, GRUMLET_LANES=4"
(cd build && GRUMLET_LANES=4 ctest -L '^(engine|plugin)_tests$' --output-on-failure -j "$(nproc)")

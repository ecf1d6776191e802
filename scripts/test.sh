#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configuration,
# and runs every test suite in both; the engine's and the plug-in's tests run once more in the
# release build with the four-lane steps forced, so they are exercised on every processor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/sanitizer-env.sh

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

for kind in release sanitize; do
  scripts/build.sh "$kind"
  dir=build
  [ "$kind" = sanitize ] && dir=build-sanitize
  echo "== tests: $kind"
  run_tests "$dir" -j "$(nproc)"
done
echo "== engine and plug-in tests: release, GRUMLET_LANES=4"
(cd build && GRUMLET_LANES=4 ctest -L '^(engine|plugin)_tests$' --output-on-failure -j "$(nproc)")

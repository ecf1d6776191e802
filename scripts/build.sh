#!/usr/bin/env bash
# Configures and builds one configuration: release (default), sanitize (AddressSanitizer and
# UndefinedBehaviorSanitizer), tsan (ThreadSanitizer; the plug-in, its tests and the host) or
# render (the release plug-in and host alone, without tests and benchmarks, in a folder of its
# own so that it never changes the configuration the tests run in).
# Usage: scripts/build.sh [release|sanitize|tsan|render]
# GRUMLET_WERROR=ON in the environment (CI sets it) turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
targets=()
case "$kind" in
  release)  dir=build;          flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMLET_SANITIZE=ON -DGRUMLET_BENCH=OFF) ;;
  tsan)     dir=build-tsan;     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMLET_TSAN=ON -DGRUMLET_BENCH=OFF)
            targets=(--target Grumlet grumlet-host plugin_tests editor_tests) ;;
  render)   dir=build-render;   flags=(-DCMAKE_BUILD_TYPE=Release -DGRUMLET_TESTS=OFF -DGRUMLET_BENCH=OFF)
            targets=(--target Grumlet grumlet-host) ;;
  *) echo "unknown configuration: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" -DGRUMLET_WERROR="${GRUMLET_WERROR:-OFF}" >/dev/null
cmake --build "$dir" "${targets[@]}"

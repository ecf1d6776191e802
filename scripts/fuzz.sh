#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each fuzzer (the patch reader; the plug-in
# shell's host chunks and MIDI event lists) for a bounded time on the seed corpus kept in the
# repository, after replaying every stored regression case.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
# A crash is saved in build-fuzz/artifacts/; copy it to tests/fuzz/regressions/patch/ so that
# every later run replays it (tests/fuzz/regressions/shell/ for the shell fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGRUMLET_FUZZ=ON -DGRUMLET_TESTS=OFF -DGRUMLET_BENCH=OFF -DGRUMLET_WERROR="${GRUMLET_WERROR:-OFF}" >/dev/null
cmake --build "$dir" --target patch_reader_fuzz shell_fuzz
fuzzer="$dir/tests/fuzz/patch_reader_fuzz"
source scripts/sanitizer-env.sh

regressions=(tests/fuzz/regressions/patch/*)
cases=()
for f in "${regressions[@]}"; do [ -f "$f" ] && [ "$(basename "$f")" != .keep ] && cases+=("$f"); done
if [ ${#cases[@]} -gt 0 ]; then
  echo "== patch reader: ${#cases[@]} regression case(s)"
  "$fuzzer" "${cases[@]}"
fi

# The working corpus grows in the build folder; the repository keeps only the seeds.
work="$dir/corpus/patch"
mkdir -p "$work" "$dir/artifacts"
cp -n tests/fuzz/corpus/patch/* "$work"/
echo "== patch reader: fuzzing for ${seconds}s"
"$fuzzer" "$work" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$dir/artifacts/" -print_final_stats=1

# The plug-in shell: host chunks and event lists (each input makes a whole instance: slower).
shell="$dir/tests/fuzz/shell_fuzz"
cases=()
for f in tests/fuzz/regressions/shell/*; do [ -f "$f" ] && [ "$(basename "$f")" != .keep ] && cases+=("$f"); done
if [ ${#cases[@]} -gt 0 ]; then
  echo "== shell: ${#cases[@]} regression case(s)"
  "$shell" "${cases[@]}"
fi
work="$dir/corpus/shell"
mkdir -p "$work"
cp -n tests/fuzz/corpus/shell/* "$work"/
echo "== shell: fuzzing for ${seconds}s"
"$shell" "$work" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$dir/artifacts/" -print_final_stats=1

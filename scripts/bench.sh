#!/usr/bin/env bash
# Builds the release configuration and prints the benchmark tables: the engine's building blocks
# (micro_bench), engine workloads (engine_bench), the delays and the patch file (DelayBench),
# creating an instance with and without its editor pages (create_bench), what the open editor
# costs (editor_cost_bench, and its thread under host automation: editor_automation_probe), whole
# plug-ins through grumlet-host's loader side by side with Debian's VST 2.x synthesizers
# (host_bench), and, where valgrind is installed,
# instructions per voice-sample counted by callgrind (repeatable on any machine: the difference
# between a 1.0 s and a 0.5 s render, so loading and start-up cancel out).
# Usage: scripts/bench.sh
#        BEFORE=/path/to/older/Grumlet.so scripts/bench.sh   also Grumlet's rows of an older build
#                                                           beside this one, taken turn about
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release >/dev/null
echo "== building blocks"
./build/bench/micro_bench
echo
echo "== engine workloads"
./build/bench/engine_bench
echo
echo "== the stereo delays and the patch file"
./build/bench/DelayBench
echo
echo "== creating instances, with and without editor pages"
./build/bench/create_bench build/Grumlet.so
echo
echo "== what an open editor costs (ratios against one block of the default patch)"
if [ -n "${DISPLAY:-}" ]; then ./build/bench/editor_cost_bench
elif command -v xvfb-run >/dev/null; then xvfb-run -a -s "-screen 0 1280x1024x24" ./build/bench/editor_cost_bench
else ./build/bench/editor_cost_bench; fi
echo
echo "== the editor thread while the host automates one parameter (20 changes a second)"
probe=(./build/bench/editor_automation_probe build/Grumlet.so)
if [ -n "${BEFORE:-}" ] && [ -f "$BEFORE" ]; then probe+=("$BEFORE"); fi
if [ -n "${DISPLAY:-}" ]; then "${probe[@]}"
elif command -v xvfb-run >/dev/null; then xvfb-run -a -s "-screen 0 1280x1024x24" "${probe[@]}"
else echo "(no X server: not measured)"; fi
echo
echo "== whole plug-ins through grumlet-host's loader"
./build/bench/host_bench build/Grumlet.so 2>/dev/null
if [ -n "${BEFORE:-}" ] && [ -f "$BEFORE" ]; then
  echo
  echo "== before and after, turn about in one run"
  ./build/bench/host_bench --compare "$BEFORE" build/Grumlet.so 2>/dev/null
fi
if command -v valgrind >/dev/null; then
  echo
  echo "== instructions per voice-sample (callgrind, 44.1 kHz, blocks of 512)"
  instructions() {  # plugin voices seconds [heavy] -> total instructions
    local out; out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" ./build/bench/host_bench --one "$1" "$2" "$3" ${4:-} >/dev/null 2>&1 || true
    callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
    rm -f "$out"
  }
  printf "%-40s %4s %16s\n" "plug-in" "v" "instr/v-sample"
  for row in "build/Grumlet.so 1" "build/Grumlet.so 16" "build/Grumlet.so 16 heavy" "/usr/lib/vst/amsynth_vst.so 16" "/usr/lib/vst/ZynAddSubFX.so 16" "/usr/lib/vst/Kars-vst.so 16"; do
    set -- $row
    [ -f "$1" ] || continue
    a=$(instructions "$1" "$2" 0.5 "${3:-}"); b=$(instructions "$1" "$2" 1.0 "${3:-}")
    if [ -n "$a" ] && [ -n "$b" ]; then
      awk -v a="$a" -v b="$b" -v v="$2" -v n="$1 ${3:-}" 'BEGIN { printf "%-40s %4d %16.0f\n", n, v, (b - a) / (v * 22050) }'
    fi
  done
fi

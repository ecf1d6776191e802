#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the host, and renders a MIDI file
# through the plug-in to a WAV file.
# Usage: scripts/render.sh [input.mid] [output.wav]
set -euo pipefail
cd "$(dirname "$0")/.."
in=${1:-examples/demo.mid}
out=${2:-demo.wav}
scripts/deps.sh
scripts/build.sh release
./build/grumlet-host render ./build/Grumlet.so "$in" -o "$out"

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
# The bundled demo plays chords of up to five voices, whose sum at the default patch's level
# lies above full scale: 6 dB less keeps the file below it.
./build/grumlet-host render ./build/Grumlet.so "$in" -o "$out" --gain -6

#!/usr/bin/env bash
# Installs what building needs, builds the plug-in and the host (in build-render/, nothing
# else), and renders a MIDI file through the plug-in to a WAV file.
# Usage: scripts/render.sh [input.mid] [output.wav]
set -euo pipefail
cd "$(dirname "$0")/.."
in=${1:-examples/demo.mid}
out=${2:-demo.wav}
scripts/deps.sh build
scripts/build.sh render
# The bundled demo plays chords of up to five voices, whose sum at the default patch's level
# lies above full scale, by how much depends on the random start phases of the voices: 8 dB
# less keeps the file below it whatever the phases.
./build-render/grumlet-host render ./build-render/Grumlet.so "$in" -o "$out" --gain -8

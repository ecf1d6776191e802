#!/usr/bin/env bash
# Draws the editor's four pages and the randomizer view from the default patch with the headless
# back end (no X server needed) and writes them as PNG files for the README.
# Usage: scripts/pictures.sh [OUTDIR]   (default docs/editor)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/editor}
[ -d build ] || { scripts/deps.sh; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target editor_pictures >/dev/null
./build/tools/editor_pictures "$out"

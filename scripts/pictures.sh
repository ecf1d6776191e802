#!/usr/bin/env bash
# Makes the README's pictures from the current build: the editor's four pages and the randomizer
# view, drawn from the default patch with the headless back end (no X server needed), and, where
# Ardour 7 is installed, Grumlet's editor opened in Ardour's mixer (docs/hosts/ardour-editor.png,
# the "editor-open" screenshot of scripts/try-ardour-editor.sh).
# Usage: scripts/pictures.sh [OUTDIR]   (default docs/editor; the Ardour picture only then)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/editor}
[ -d build ] || { scripts/deps.sh; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target editor_pictures Grumlet grumlet-host >/dev/null
./build/tools/editor_pictures "$out"
[ -z "${1:-}" ] || exit 0
if command -v ardour7-lua >/dev/null && { command -v ardour7 || command -v ardour; } >/dev/null; then
  shots=$(mktemp -d /tmp/grumlet-shots-XXXXXX)
  trap 'rm -rf "$shots"' EXIT
  SHOTS=$shots scripts/try-ardour-editor.sh >"$shots/log" 2>&1 || { cat "$shots/log"; exit 1; }
  cp "$shots/editor-open.png" docs/hosts/ardour-editor.png
  echo "docs/hosts/ardour-editor.png: Grumlet's editor in $(ardour7-lua --version 2>/dev/null | head -1 || echo Ardour 7)"
else
  echo "note: Ardour 7 is not installed: docs/hosts/ardour-editor.png left as it is"
fi

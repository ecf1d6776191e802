#!/usr/bin/env bash
# Tries build/Grumlet.so in the real hosts that are installed (Debian: ardour, qtractor), as a
# new user would: scan, create, play MIDI, save and restore. Prints what each host reports.
# Usage: scripts/try-hosts.sh [path/to/Grumlet.so]
set -uo pipefail
cd "$(dirname "$0")/.."
plugin=$(realpath "${1:-build/Grumlet.so}")
work=$(mktemp -d /tmp/grumlet-hosts-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vst" && cp "$plugin" "$work/vst/Grumlet.so"
# A fresh home, as a new user's: the hosts' caches and settings start empty.
mkdir -p "$work/home/.config/ardour7/scripts" && cp scripts/hosts/grumlet_test_notes.lua "$work/home/.config/ardour7/scripts/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export LXVST_PATH="$work/vst" GRUMLET_SESSION="$work/sess"
if [ -x /usr/lib/ardour7/ardour-vst-scanner ]; then
  echo "== Ardour 7: VST 2.x scanner"
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -v "$work/vst/Grumlet.so"
  # Ardour takes a cached scan only when the cache file is newer than the plug-in, and the
  # scanner stamps the cache with the plug-in's own time: without this the session below would
  # find nothing to list in a fresh home. The plug-in is dated a minute back and the cache now.
  touch -d '1 minute ago' "$work/vst/Grumlet.so"
  find "$XDG_CACHE_HOME/ardour7" -type f -exec touch {} + 2>/dev/null
fi
if command -v ardour7-lua >/dev/null; then
  echo "== Ardour 7: headless session (dummy back end): create, play, save"
  ardour7-lua scripts/hosts/ardour-play-save.lua 2>&1 | grep -v "MIDI buffer"
  echo "== Ardour 7: the saved session restored in a new process, played again"
  ardour7-lua scripts/hosts/ardour-reload.lua 2>&1 | grep -v "MIDI buffer"
fi
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
if [ -x "$scanner" ]; then
  echo "== Qtractor: plug-in scanner"
  printf 'VST:%s\n' "$work/vst/Grumlet.so" | "$scanner"
fi

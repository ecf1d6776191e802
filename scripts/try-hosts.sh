#!/usr/bin/env bash
# Tries build/Grumlet.so in the real hosts that are installed (Debian: ardour, qtractor, muse), as
# a new user would: scan, create, play MIDI, save and restore. Prints what each host reports and
# fails (exit 1) when a host that is installed does not list, play or restore the plug-in; a
# host that is not installed is skipped with a note.
# The number of parameters the scanners must list is the plug-in's own, as grumlet-host params
# (build/grumlet-host, or the one beside the plug-in) lists them.
# MusE is given as long as its plug-in scan takes on this machine (scripts/hosts/muse-scan.sh;
# MUSE_SCAN_SECONDS=N sets the most it waits), and a scan that did not finish is told apart from
# one that did not list Grumlet.
# Usage: scripts/try-hosts.sh [path/to/Grumlet.so]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
plugin=$(realpath "${1:-build/Grumlet.so}")
work=$(mktemp -d /tmp/grumlet-hosts-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vst" && cp "$plugin" "$work/vst/Grumlet.so"
host=$(dirname "$plugin")/grumlet-host
[ -x "$host" ] || host=build/grumlet-host
params=$("$host" params "$work/vst/Grumlet.so" | wc -l)
[ "$params" -gt 0 ] || { echo "FAILED: $host params listed no parameter of Grumlet"; exit 1; }
# A fresh home, as a new user's: the hosts' caches and settings start empty.
mkdir -p "$work/home/.config/ardour7/scripts" && cp scripts/hosts/grumlet_test_notes.lua "$work/home/.config/ardour7/scripts/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export LXVST_PATH="$work/vst" GRUMLET_SESSION="$work/sess"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Runs a step, shows its output, and keeps it in $out for the checks.
step() { out=$("$@" 2>&1); echo "$out"; }

if [ -x /usr/lib/ardour7/ardour-vst-scanner ]; then
  echo "== Ardour 7: VST 2.x scanner"
  step env LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -v "$work/vst/Grumlet.so"
  grep -q "Found Plugin: .* Grumlet" <<<"$out" || fail "Ardour's scanner did not find Grumlet"
  # Ardour takes a cached scan only when the cache file is newer than the plug-in, and the
  # scanner stamps the cache with the plug-in's own time: without this the session below would
  # find nothing to list in a fresh home. The plug-in is dated a minute back and the cache now.
  touch -d '1 minute ago' "$work/vst/Grumlet.so"
  find "$XDG_CACHE_HOME/ardour7" -type f -exec touch {} + 2>/dev/null
else
  echo "note: Ardour 7 (ardour) is not installed: skipped"
fi
# The track peak a step printed (dBFS), or -200.
peak() { sed -n "s/.*$1 *//p" <<<"$out" | tail -1 | grep -E '^-?[0-9.]+$' || echo -200; }
audible() { awk -v p="$1" 'BEGIN { exit !(p > -60) }'; }
if command -v ardour7-lua >/dev/null; then
  echo "== Ardour 7: headless session (dummy back end): create, play, save"
  step ardour7-lua scripts/hosts/ardour-play-save.lua
  grep -q "^listed: Grumlet" <<<"$out" || fail "Ardour did not list Grumlet"
  grep -q "^param 5 now[[:space:]]*0.25[[:space:]]" <<<"$out" || fail "Ardour did not set parameter 5"
  audible "$(peak 'track peak dBFS over 2 s:')" || fail "Ardour's track stayed silent"
  grep -q "^saved[[:space:]]*0$" <<<"$out" || fail "Ardour did not save the session"
  echo "== Ardour 7: the saved session restored in a new process, played again"
  step ardour7-lua scripts/hosts/ardour-reload.lua
  grep -q "^reloaded Synth .* Grumlet$" <<<"$out" || fail "Ardour did not restore Grumlet"
  grep -q "^restored param 5[[:space:]]*0.25$" <<<"$out" || fail "Ardour restored parameter 5 with another value than the saved 0.25"
  audible "$(peak 'after reload, track peak dBFS over 2 s:')" || fail "the restored track stayed silent"
  echo "== Ardour 7: Extended switched on from the host, Osc1.Level 4 (in the extended range only) with an"
  echo "   automation lane that ends on it; saved, reopened in a new process and played"
  # Parameter 14 is Osc1.Level: slider 0..1, extended range -8..8, where 0.75 is 4.
  export GRUMLET_SESSION="$work/sess-extended" GRUMLET_PARAM=14 GRUMLET_VALUE=0.75
  step ardour7-lua scripts/hosts/ardour-extended-save.lua
  grep -q "^before save: parameter 0 = 1.000000$" <<<"$out" || fail "Grumlet did not read Extended as on"
  grep -q "^saved[[:space:]]*0$" <<<"$out" || fail "Ardour did not save the session"
  step ardour7-lua scripts/hosts/ardour-extended-reopen.lua
  grep -q "^reopened: parameter 0 = 1.000000$" <<<"$out" || fail "the reopened instance lost Extended"
  if command -v python3 >/dev/null; then
    step python3 scripts/hosts/ardour-state.py "$GRUMLET_SESSION/reopened.ardour"
    grep -q "^state extended byte 1$" <<<"$out" || fail "the reopened instance's state has Extended off"
    grep -q "^state Osc1 level 4$" <<<"$out" || fail "Osc1.Level did not come back as 4"
  else
    echo "note: python3 is not installed: the reopened session's saved state is not read"
  fi
  export GRUMLET_SESSION="$work/sess"
else
  echo "note: ardour7-lua (ardour) is not installed: skipped"
fi
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
if [ -x "$scanner" ]; then
  echo "== Qtractor: plug-in scanner"
  out=$(printf 'VST:%s\n' "$work/vst/Grumlet.so" | "$scanner" 2>&1)
  echo "$out"
  grep -q "^VST|Grumlet|0:2|1:0|$params:" <<<"$out" || fail "Qtractor's scanner did not list Grumlet with its $params parameters"
else
  echo "note: Qtractor (qtractor) is not installed: skipped"
fi
if command -v muse >/dev/null && command -v Xvfb >/dev/null && command -v jackd >/dev/null; then
  echo "== MusE 4: started in a fresh home (Xvfb, its dummy audio driver), plug-in in ~/.lxvst"
  scripts/hosts/muse-scan.sh "$work" "$params"
  case $? in
    0) ;;
    3) fail "MusE's plug-in scan did not finish in the time given (not a verdict on Grumlet: MUSE_SCAN_SECONDS=N waits longer)" ;;
    4) fail "MusE exited before its plug-in scan finished" ;;
    *) fail "MusE's plug-in scan finished without listing Grumlet with its $params parameters" ;;
  esac
else
  echo "note: MusE (muse), Xvfb or JACK (jackd2) is not installed: skipped"
fi
[ "$failed" = 0 ] && echo "every host listed, played and restored Grumlet" || exit 1

#!/usr/bin/env bash
# MusE 4 started as a new user would, on a virtual X server with its dummy audio driver, the
# plug-in in ~/.lxvst and no LXVST_PATH: its plug-in cache must list Grumlet as a synthesizer
# with its parameters (PARAMS of them, the count grumlet-host params lists). (MusE then needs a
# MIDI timer, /dev/rtc or the ALSA timer; where the machine has neither it stops at "Failed to
# start timer!", so playing is not tried here.)
# Usage: scripts/hosts/muse-scan.sh WORK_FOLDER PARAMS   (with HOME set to a fresh home, as
# try-hosts.sh does)
set -uo pipefail
work=$1
params=$2
mkdir -p "$HOME/.lxvst" && cp "$work/vst/Grumlet.so" "$HOME/.lxvst/Grumlet.so"
(unset LXVST_PATH VST_PATH; exec timeout 30 xvfb-run -a muse -a -R) >"$work/muse.log" 2>&1 &
pid=$!
cache="$XDG_CACHE_HOME/MusE/MusE/scanner/linux_vst_plugins.scan"
# Grumlet's entry of the cache, once written: from its <plugin> line to its </plugin>.
entry() { sed -n "\|<plugin file=\"$HOME/.lxvst/Grumlet.so\"|,\|</plugin>|p" "$cache" 2>/dev/null; }
for _ in $(seq 100); do
  entry | grep -q "</plugin>" && break
  sleep 0.2
done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
entry | grep -E "<plugin |<name>|<class>|<ctlInports>|<outports>" | sed 's/^ */  /'
grep -q "AlsaTimer::initTimer(): timer open" "$work/muse.log" && echo "  (MusE: \"Failed to start timer!\": no /dev/rtc and no ALSA timer here)"
entry | grep -q "<name>Grumlet</name>" && entry | grep -q "<ctlInports>$params</ctlInports>"

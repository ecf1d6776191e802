#!/usr/bin/env bash
# MusE 4 started as a new user would, on a virtual X server with its dummy audio driver, the
# plug-in in ~/.lxvst and no LXVST_PATH: its plug-in cache must list Grumlet as a synthesizer
# with its parameters (PARAMS of them, the count grumlet-host params lists). (MusE then needs a
# MIDI timer, /dev/rtc or the ALSA timer; where the machine has neither it stops at "Failed to
# start timer!", so playing is not tried here.)
# MusE scans every plug-in folder of a fresh home before it writes its Linux VST cache, whole, at
# the end of that scan (closed by </muse>): the scan has finished when that file is complete, and
# only then does an entry missing from it mean "not listed". A busy machine takes minutes for the
# scan, so the wait is long and grows with the load: MUSE_SCAN_SECONDS (default 300, times the
# load average per processor where that is above 1, at most 1800) is the most it waits; it stops
# as soon as the cache is complete or MusE has exited.
# Usage: scripts/hosts/muse-scan.sh WORK_FOLDER PARAMS   (with HOME set to a fresh home, as
# try-hosts.sh does)
# Exit status: 0 listed with PARAMS parameters; 1 the scan finished without listing Grumlet so;
# 3 the scan had not finished when the wait ended; 4 MusE exited before its scan finished.
set -uo pipefail
work=$1
params=$2
limit=${MUSE_SCAN_SECONDS:-}
if [ -z "$limit" ]; then
  cpus=$(nproc 2>/dev/null || echo 1)
  load=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo 0)
  limit=$(awk -v l="$load" -v c="$cpus" 'BEGIN { f = l / c; if (f < 1) f = 1; s = int(300 * f); print (s > 1800 ? 1800 : s) }')
fi
mkdir -p "$HOME/.lxvst" && cp "$work/vst/Grumlet.so" "$HOME/.lxvst/Grumlet.so"
# timeout only ends what is left behind should this script be stopped meanwhile; the wait below
# decides. (timeout puts MusE and its X server in a process group of their own and ends it whole
# when it is told to stop.)
(unset LXVST_PATH VST_PATH; exec timeout $((limit + 30)) xvfb-run -a muse -a -R) >"$work/muse.log" 2>&1 &
pid=$!
cache="$XDG_CACHE_HOME/MusE/MusE/scanner/linux_vst_plugins.scan"
# Grumlet's entry of the cache, once written: from its <plugin> line to its </plugin>.
entry() { sed -n "\|<plugin file=\"$HOME/.lxvst/Grumlet.so\"|,\|</plugin>|p" "$cache" 2>/dev/null; }
complete() { grep -q "</muse>" "$cache" 2>/dev/null; }
start=$SECONDS
while ! complete && kill -0 "$pid" 2>/dev/null && [ $((SECONDS - start)) -lt "$limit" ]; do
  sleep 0.5
done
# MusE may have written the cache in the last moment of the wait.
complete && finished=1 || finished=0
alive=0
kill -0 "$pid" 2>/dev/null && alive=1
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
waited=$((SECONDS - start))
entry | grep -E "<plugin |<name>|<class>|<ctlInports>|<outports>" | sed 's/^ */  /'
grep -q "AlsaTimer::initTimer(): timer open" "$work/muse.log" && echo "  (MusE: \"Failed to start timer!\": no /dev/rtc and no ALSA timer here)"
if [ "$finished" = 0 ]; then
  if [ "$alive" = 1 ]; then
    echo "  MusE's plug-in scan had not finished after ${waited} s (the most this waits: ${limit} s; MUSE_SCAN_SECONDS=N waits longer)"
    exit 3
  fi
  echo "  MusE exited after ${waited} s without finishing its plug-in scan; the end of its output:"
  tail -n 15 "$work/muse.log" | sed 's/^/    /'
  exit 4
fi
echo "  MusE's plug-in scan finished within ${waited} s"
entry | grep -q "<name>Grumlet</name>" && entry | grep -q "<ctlInports>$params</ctlInports>"

#!/usr/bin/env bash
# Runs grumlet-host's validation battery on Grumlet.so: the release build, the sanitizer build
# (when built), and the release build under valgrind (when installed). Exits non-zero when any
# check fails.
# Usage: scripts/validate.sh [extra options for grumlet-host validate]
set -euo pipefail
cd "$(dirname "$0")/.."
# The editor check opens the editor with and without a display: without an X server, the runs
# go under a virtual one (Xvfb) so the windowed part runs too.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null && [ -z "${GRUMLET_UNDER_XVFB:-}" ]; then
  GRUMLET_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
[ -x build/grumlet-host ] || { scripts/deps.sh; scripts/build.sh release; }
status=0
echo "== validate: release"
./build/grumlet-host validate build/Grumlet.so "$@" || status=1
if [ -x build-sanitize/grumlet-host ] && [ -f build-sanitize/Grumlet.so ]; then
  echo "== validate: sanitize"
  (source scripts/sanitizer-env.sh && ./build-sanitize/grumlet-host validate build-sanitize/Grumlet.so "$@") || status=1
fi
if command -v valgrind >/dev/null; then
  # A memory error in any check's process makes that process exit with status 99, which fails
  # the check. Timing under valgrind means nothing; the time limit per check is raised.
  echo "== validate: release under valgrind"
  # valgrind runs one thread at a time, so the check that has two threads ask for the chunk while
  # a third restores it measures valgrind's scheduler, not the plug-in (the writer lock is not
  # fair: under valgrind one restore after another can hold it for minutes); it runs in the
  # release and sanitizer batteries above, and the plug-in's tests cover torn chunks.
  checks=load,open-close,instances,render,low-rates,parameters,parameters-threaded,state,realtime
  checks+=,other-thread,host-order,reentrant,long-events,dropouts,sysex-storm,hostile-files,failed-save
  checks+=,editor
  valgrind -q --error-exitcode=99 ./build/grumlet-host validate build/Grumlet.so --timeout 1200 \
    --only "$checks" "$@" || status=1
fi
exit $status

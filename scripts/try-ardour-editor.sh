#!/usr/bin/env bash
# Grumlet's editor inside Ardour 7's graphical interface, as a musician uses it, on a virtual X
# server (Xvfb), from a fresh home:
#  1. a session with Grumlet as the instrument of a MIDI track (a chord generator before it) is
#     made and played headless (ardour7-lua), and saved;
#  2. Ardour's window opens the session; the mixer is shown (Alt+M) and the plug-in's editor is
#     opened by a double click on Grumlet in the track's mixer strip;
#  3. the Voice column's Amp/Volume slider is dragged with the mouse (xdotool);
#  4. Load is clicked: Grumlet asks whether to save the modified patch; Ctrl+S is pressed over
#     Ardour's window while that question is up, then the question is answered No, which opens
#     Grumlet's file dialog; the session is saved (Ctrl+S) and Ardour quits (Ctrl+Q) with the file
#     dialog still up;
#  5. the session is opened again in a new process: the value is there, and the track plays.
# Prints the value before the drag, what the saved chunk and the patch file it names hold, the
# value of the restored instance, and the track's level before and after.
# Usage: scripts/try-ardour-editor.sh [path/to/Grumlet.so]   (grumlet-host, which reads the
#        saved state, is the one beside the plug-in, as in build-render/, else build/'s)
#        KEEP=1 keeps the work folder (session, home, screenshots); SHOTS=DIR copies the
#        screenshots there.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
repo=$(pwd)
ardour_bin=$(command -v ardour7 || command -v ardour || true)
if [ -z "$ardour_bin" ] || ! command -v ardour7-lua >/dev/null; then
  echo "Ardour 7 is not installed (no 'ardour' and 'ardour7-lua' on PATH): nothing was tried."
  echo "On Debian 12: apt-get install ardour"
  exit 0
fi
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "error: $tool is not installed (scripts/deps.sh installs it)"; exit 1; }
done
plugin=$(realpath "${1:-build/Grumlet.so}")
[ -f "$plugin" ] || { echo "error: ${1:-build/Grumlet.so} does not exist: build first (scripts/build.sh release)"; exit 1; }
# The host built with the plug-in (build-render/, build/), else build/'s.
gh=$(dirname "$plugin")/grumlet-host
[ -x "$gh" ] || gh=$repo/build/grumlet-host
[ -x "$gh" ] || { echo "error: no grumlet-host beside $plugin nor in build/: build first (scripts/build.sh release)"; exit 1; }

work=$(mktemp -d /tmp/grumlet-ardour-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ -n "${KEEP:-}" ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; shot failed; exit 1; }

# ---- a fresh home, as a new user's, with the first-run questions answered
home=$work/home
mkdir -p "$home/.config/ardour7/scripts" "$work/vst" "$work/fb"
cp "$plugin" "$work/vst/Grumlet.so"
# Ardour takes a scanner's result for out of date when the plug-in file is not older than it
# (seconds resolution): a copy made the same second as the scan would not be listed.
touch -d "@$(($(date +%s) - 60))" "$work/vst/Grumlet.so"
cp scripts/hosts/grumlet_test_notes.lua "$home/.config/ardour7/scripts/"
touch "$home/.config/ardour7/.a7"   # the welcome wizard has run
# The dummy audio back end (no sound card here), started without asking.
cat > "$home/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
export LXVST_PATH=$work/vst GRUMLET_SESSION=$work/sess
unset VST_PATH

# ---- the X server (its screen is kept as a file for screenshots); no window manager
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -fbdir "$work/fb" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
export DISPLAY=:$(head -1 "$work/display")
shots=()
shot() {  # name [x,y,w,h]
  python3 scripts/hosts/xwd2png.py "$work/fb/Xvfb_screen0" "$work/$1.png" ${2:-} 2>/dev/null && shots+=("$work/$1.png")
}
param_line() {  # session file -> the Amp/Volume line of grumlet-host params for its chunk
  local chunk=$work/chunk.bin
  sed -n 's:.*<chunk[^>]*>\([^<]*\)</chunk>.*:\1:p' "$1" | head -1 | base64 -d >"$chunk" 2>/dev/null
  "$gh" params "$work/vst/Grumlet.so" --chunk-in "$chunk" 2>/dev/null | awk -F'\t' '$2 == "Voice.AmpVolume"'
}
chunk_path() {  # session file -> the patch path the chunk names
  local chunk=$work/chunk.bin
  sed -n 's:.*<chunk[^>]*>\([^<]*\)</chunk>.*:\1:p' "$1" | head -1 | base64 -d >"$chunk" 2>/dev/null
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(d[9:9+d[8]].decode())' "$chunk"
}
wait_window() {  # name-regex seconds -> window id
  local t
  for t in $(seq $((${2} * 5))); do
    local w; w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
geometry() {  # window -> "x y w h"
  xdotool getwindowgeometry "$1" | awk '/Position/ {split($2, p, ","); x=p[1]; y=p[2]} /Geometry/ {split($2, g, "x"); print x, y, g[1], g[2]}'
}

echo "== Ardour $("$ardour_bin" --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -1) with its window on Xvfb $DISPLAY, home $home"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f "$work/vst/Grumlet.so" >/dev/null 2>&1
# The scanner stamps its cache with the plug-in's own time: the cache is made newer than the copy.
find "$XDG_CACHE_HOME/ardour7" -type f -exec touch {} + 2>/dev/null
echo "== 1. session made headless (MIDI track, chord generator, Grumlet), played and saved"
out=$(ardour7-lua scripts/hosts/ardour-new-session.lua 2>&1 | grep -v "MIDI buffer")
if echo "$out" | grep -q "Grumlet not listed"; then
  # On a fresh home the first process only records the scanner's result in Ardour's scan log;
  # the next one lists the plug-in.
  echo "(Grumlet not listed on the first start of a fresh home: started again)"
  rm -rf "$work/sess"
  out=$(ardour7-lua scripts/hosts/ardour-new-session.lua 2>&1 | grep -v "MIDI buffer")
fi
echo "$out" | grep -E "peak|Error"
echo "$out" | grep -q "track peak" || fail "the session was not made"
peak_before=$(echo "$out" | sed -n 's/.*peak over 2 s: \(.*\) dBFS/\1/p')
line=$(param_line "$work/sess/sess.ardour")
index=$(echo "$line" | cut -f1)
echo "before: parameter $index Voice.AmpVolume = $(echo "$line" | cut -f3) (display \"$(echo "$line" | cut -f4)\")"

echo "== 2. Ardour's window: the mixer, the editor opened from the mixer strip"
"$ardour_bin" --no-splash -a "$work/sess/sess.ardour" >"$work/ardour.log" 2>&1 &
ardour_pid=$!
pids+=($ardour_pid)
main=""
for _ in $(seq 120); do
  main=$(xdotool search --onlyvisible --name '^sess - Ardour' 2>/dev/null | head -1)
  [ -n "$main" ] && break
  # A session made by another process of Ardour's asks to check the audio device: OK it.
  for w in $(xdotool search --onlyvisible --name '^Ardour$' 2>/dev/null); do
    read -r x y ww hh <<<"$(geometry "$w")"
    if [ "${ww:-0}" -gt 200 ] && [ "${hh:-0}" -gt 60 ]; then
      xdotool mousemove $((x + ww / 2)) $((y + hh / 2)); sleep 0.2; xdotool key Return
      echo "(Ardour asked about the audio device: answered OK)"
    fi
  done
  sleep 0.5
done
[ -n "$main" ] || fail "Ardour's session window did not appear"
sleep 3
read -r mx my mw mh <<<"$(geometry "$main")"
xdotool mousemove $((mx + mw / 2)) $((my + mh / 2)); sleep 0.3
xdotool key alt+m; sleep 3
shot mixer "$mx,$my,$mw,$mh"
# The strip's processor box: the chord generator first, then Grumlet.
xdotool mousemove $((mx + 331)) $((my + 208)); sleep 0.3
xdotool click --repeat 2 --delay 80 1
pw=$(wait_window '^Synth: Grumlet' 15) || fail "no plug-in window after the double click in the mixer strip"
ew=$(wait_window '^Grumlet$' 10) || fail "Ardour's plug-in window holds no Grumlet editor"
sleep 1
read -r px py pww phh <<<"$(geometry "$pw")"
read -r ex ey eww ehh <<<"$(geometry "$ew")"
echo "plug-in window \"$(xdotool getwindowname "$pw")\" ${pww}x${phh} at $px,$py; Grumlet's editor ${eww}x${ehh} inside it at $ex,$ey"
shot editor-open "$mx,$my,$mw,$mh"

echo "== 3. Amp/Volume dragged with the mouse"
# The Voice column's Amp/Volume slider: its thumb sits at x 234 for 0.5 on the row at y 484.
xdotool mousemove $((ex + 234)) $((ey + 484)); sleep 0.2
xdotool mousedown 1
for dx in 8 18 28 38 44; do xdotool mousemove $((ex + 234 - dx)) $((ey + 484)); sleep 0.1; done
xdotool mouseup 1; sleep 1
shot editor-dragged "$ex,$ey,$eww,$ehh"

echo "== 3b. Load clicked: Grumlet's dialog is up when the save is asked for"
windows_before=$(xdotool search --onlyvisible --name '.' 2>/dev/null | sort)
xdotool mousemove $((ex + 544)) $((ey + 452)); sleep 0.2
xdotool click 1; sleep 2
dialog=$(comm -13 <(echo "$windows_before") <(xdotool search --onlyvisible --name '.' 2>/dev/null | sort) | head -1)
if [ -n "$dialog" ]; then
  read -r dx dy dww dhh <<<"$(geometry "$dialog")"
  echo "dialog \"$(xdotool getwindowname "$dialog")\" ${dww}x${dhh} at $dx,$dy"
  shot dialog-up "$mx,$my,$mw,$mh"
else
  echo "(no dialog appeared after the click on Load)"
fi

echo "== 4. saved (Ctrl+S over Ardour's window), Ardour closed (Ctrl+Q)"
before_save=$(stat -c %Y "$work/sess/sess.ardour")
sleep 1
xdotool mousemove $((mx + 900)) $((my + 450)); sleep 0.3
xdotool key ctrl+s
for _ in $(seq 50); do [ "$(stat -c %Y "$work/sess/sess.ardour")" != "$before_save" ] && break; sleep 0.2; done
if [ "$(stat -c %Y "$work/sess/sess.ardour")" = "$before_save" ] && [ -n "${dialog:-}" ]; then
  focus=$(xdotool getwindowfocus 2>/dev/null)
  echo "Ctrl+S did not save while Grumlet's dialog was up (X input focus: window $focus \"$(xdotool getwindowname "$focus" 2>/dev/null)\")"
  # Answer the dialog No (its middle button: Yes, No, Cancel) and try again.
  xdotool mousemove $((dx + dww / 2)) $((dy + dhh * 3 / 4)); sleep 0.2; xdotool click 1; sleep 1
  shot dialog-answered "$mx,$my,$mw,$mh"
  xdotool mousemove $((mx + 900)) $((my + 450)); sleep 0.3
  xdotool key ctrl+s
  for _ in $(seq 50); do [ "$(stat -c %Y "$work/sess/sess.ardour")" != "$before_save" ] && break; sleep 0.2; done
  [ "$(stat -c %Y "$work/sess/sess.ardour")" != "$before_save" ] && echo "saved once the dialog was answered"
fi
[ "$(stat -c %Y "$work/sess/sess.ardour")" != "$before_save" ] || fail "the session file was not written"
xdotool key ctrl+q
for _ in $(seq 150); do kill -0 "$ardour_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$ardour_pid" 2>/dev/null; then shot quit-hangs; fail "Ardour did not quit"; fi
path=$(chunk_path "$work/sess/sess.ardour")
line=$(param_line "$work/sess/sess.ardour")
echo "saved: the chunk names $path"
echo "saved: the patch file holds $(grep -m1 '^Volume=' "$path" 2>/dev/null || echo '(no file)')"
echo "saved: parameter $index Voice.AmpVolume = $(echo "$line" | cut -f3) (display \"$(echo "$line" | cut -f4)\")"

echo "== 5. the session opened again in a new process and played"
out=$(GRUMLET_PARAM=$index ardour7-lua scripts/hosts/ardour-reopen.lua 2>&1 | grep -v "MIDI buffer")
echo "$out" | grep -E "restored|peak|Error"
peak_after=$(echo "$out" | sed -n 's/.*peak over 2 s: \(.*\) dBFS/\1/p')
echo "track peak: $peak_before dBFS before the drag, $peak_after dBFS after the restore"
if [ -n "${SHOTS:-}" ]; then mkdir -p "$SHOTS" && cp "${shots[@]}" "$SHOTS/" && echo "screenshots in $SHOTS"; fi

#!/usr/bin/env bash
# The real program on a long file under a private X server with a window
# manager (openbox), limited to one core: started through the desktop
# entry's launcher with the file, it shows the progress window, which moves;
# Esc cancels (no result box, the old output kept, nothing left beside it);
# then a normal extraction runs to its success box; Shift+F10 and the Menu key
# reach the about box. The cancelled extraction's decoding is slowed down
# (tests/support/slow_decoding.cpp, preloaded) so that it is still running
# when Esc arrives, however fast the machine. Screenshots of the
# progress window at two moments (and of the whole screen with the window
# manager's frames), of the dialog after the cancel and of the success box
# are left in BUILD_DIR/screenshots; the times measured are printed (window
# searches poll, so they are upper bounds).
#   e2e_long_work.sh SOURCE_DIR BUILD_DIR SLOW_DECODING_LIBRARY SLOW_DECODING_SWITCH
set -euo pipefail
source_dir=$1
build_dir=$(realpath "$2")
slow_decoding_library=$(realpath "$3")
slow_decoding_switch=$(realpath "$4")
launcher=$build_dir/app/vexlo-open
shots=$build_dir/screenshots
mkdir -p "$shots" "$build_dir/fixtures"
. "$source_dir/scripts/xvfb-session.sh"

work=$(mktemp -d)
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
. "$source_dir/tests/e2e/e2e_helpers.sh"
now() { date +%s.%N; }
# Windows can go between a search and the next command: a failed activation
# is left to the checks that follow.
activate() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true; }
millis() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# Twenty minutes of AC-3 5.1: seconds of decoding on one core, half a minute
# while slowed down.
fixture=$build_dir/fixtures/e2e-long-ac3.avi
if [ ! -f "$fixture" ]; then
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "sine=frequency=440:duration=1200:sample_rate=48000" \
    -f lavfi -i "testsrc=size=32x24:rate=1:duration=1200" \
    -map 1:v -map 0:a -c:v mpeg4 -c:a ac3 -ac 6 -b:a 384k "$work/fixture.avi"
  mv "$work/fixture.avi" "$fixture"
fi
mkdir "$work/in" "$work/out"
cp "$fixture" "$work/in/long.avi"
output=$work/out/long.wav
# The WAVE file of an earlier extraction (a RIFF WAVE header, then text).
printf 'RIFF\030\000\000\000WAVEthe old output\n' >"$output"
cp "$output" "$work/old.wav"

# The other settings as a user left them: stereo, 16 bits, 44100.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Tembrix"
cat >"$XDG_CONFIG_HOME/Tembrix/Vexlo.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]
"WAVE"="$output"
"WAVEBUFFER"="32768"
"CHANNELS"=dword:00000001
"BITSPERSAMPLE"=dword:00000001
"SAMPLESPERSEC"=dword:00000007
REG

xvfb_start
xvfb_start_window_manager

# "Open with": the launcher stores the file and becomes the program, on the
# first core this test may use, its decoding slowed down until the switch is off.
slowed=$work/slow-decoding
slowing=$("$slow_decoding_switch" on "$slowed") || fail "the decoding cannot be slowed down"
core=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
(cd "$work/in" && exec env "$slowing" LD_PRELOAD="$slow_decoding_library" \
  taskset -c "$core" "$launcher" long.avi) &
app_pid=$!
xvfb_track "$app_pid"
main=$(xvfb_wait_window '^Vexlo$' 20)
[ -n "$main" ] || fail "the main dialog did not appear"
grep -qF "\"AVI\"=\"$work/in/long.avi\"" "$XDG_CONFIG_HOME/Tembrix/Vexlo.reg" ||
  fail "the launcher did not store the file"

confirm_and_start() {
  activate "$main"
  xdotool key Return
  confirm=$(xvfb_wait_window '^確認$' 10)
  [ -n "$confirm" ] || fail "the confirmation box did not appear"
  activate "$confirm"
  xdotool key alt+y
  started=$(now)
}

# 1. Cancelled with Esc.
confirm_and_start
# Looked for every 50 ms (xdotool's own wait looks every half second).
progress=
for _ in $(seq 1 200); do
  progress=$(xdotool search --onlyvisible --name '^抽出中$' 2>/dev/null | head -n 1 || true)
  [ -n "$progress" ] && break
  sleep 0.05
done
[ -n "$progress" ] || fail "no progress window"
shown=$(now)
# The screenshots and the cancel come while the decoding is slowed down.
for _ in $(seq 1 400); do
  "$slow_decoding_switch" took-hold "$slowed" && break
  sleep 0.05
done
"$slow_decoding_switch" took-hold "$slowed" || fail "the decoding was not slowed down"
sleep 0.4
import -window "$progress" "$shots/e2e-progress-1.png"
import -window root "$shots/e2e-progress-desktop.png"
sleep 1.2
import -window "$progress" "$shots/e2e-progress-2.png"
moved=$(compare -metric AE "$shots/e2e-progress-1.png" "$shots/e2e-progress-2.png" null: 2>&1 || true)
[ "${moved%% *}" != 0 ] || fail "the progress window did not change in 1.2 s"
activate "$progress"
asked=$(now)
xdotool key Escape
xvfb_wait_gone '^抽出中$' 30 || fail "the progress window stayed after Esc"
gone=$(now)
sleep 1
if xdotool search --onlyvisible --name '^(確認|エラー)$' >/dev/null 2>&1; then
  fail "a box appeared after the cancel"
fi
import -window "$main" "$shots/e2e-after-cancel.png"
cmp -s "$output" "$work/old.wav" || fail "the old output changed"
[ "$(ls -A "$work/out")" = long.wav ] || fail "left in the output folder: $(ls -A "$work/out")"
"$slow_decoding_switch" off "$slowed"
echo "e2e: progress window after $(millis "$started" "$shown") ms; gone $(millis "$asked" "$gone") ms after Esc"

# 2. Run to its end.
confirm_and_start
done_box=$(wait_for_result_box "$confirm" 300)
[ -n "$done_box" ] || fail "no result box"
finished=$(now)
[ "$(xdotool getwindowname "$done_box")" = 確認 ] || fail "the extraction failed"
# A box that follows the progress window takes no keys in its first half
# second.
sleep 0.6
import -window "$done_box" "$shots/e2e-success.png"
activate "$done_box"
xdotool key Return
xvfb_wait_gone '^確認$' || true
echo "e2e: the whole extraction took $(millis "$started" "$finished") ms on one core"

# 3. The version information, with Alt+Space taken by the window manager:
# Shift+F10 or the Menu key opens the system menu, A its last item.
# about_from KEY [SCREENSHOT]: opens the about box that way and closes it with
# Return. A menu that a loaded machine shows later than the A arrives is
# closed with Esc and asked for again, a few times.
about_from() {
  about=
  for attempt in 1 2 3; do
    activate "$main"
    xdotool key "$1"
    sleep $((attempt - 1)).5
    [ -z "${2:-}" ] || [ "$attempt" -gt 1 ] || import -window root "$2"
    xdotool key a
    about=$(xvfb_wait_window '^ﾊﾞｰｼﾞｮﾝ情報$' 10)
    [ -z "$about" ] || break
    xdotool key Escape
  done
  [ -n "$about" ] || fail "$1, A did not open the about box"
  activate "$about"
  xdotool key Return
  xvfb_wait_gone '^ﾊﾞｰｼﾞｮﾝ情報$' || fail "the about box stayed"
}
about_from shift+F10 "$shots/e2e-system-menu-shift-f10.png"
about_from Menu

activate "$main"
xdotool key alt+F4
for _ in $(seq 1 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not end after Alt+F4"; fi

format=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$output")
[ "$format" = "pcm_s16le,44100,2" ] || fail "WAVE format is $format"
echo "e2e: cancel and extraction as expected; screenshots in $shots"

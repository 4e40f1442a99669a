#!/usr/bin/env bash
# One run of the real program under a private X server, driven by real key
# events: type the two paths, choose stereo and 16 bits in the lists, press
# Enter, answer the confirmation, see the success box ignore a key pressed at
# once, close it past its guard, open the about box
# from the system menu, close the dialog with Alt+F4. Then the WAVE file and
# the settings file are checked. Screenshots of the main dialog, the
# confirmation box and the about box are left in BUILD_DIR/screenshots.
#   e2e_extract.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(realpath "$2")
program=$build_dir/app/Vexlo
shots=$build_dir/screenshots
mkdir -p "$shots" "$build_dir/fixtures"
. "$source_dir/scripts/xvfb-session.sh"

work=$(mktemp -d)
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
. "$source_dir/tests/e2e/e2e_helpers.sh"

# Stereo 16-bit PCM at 22050 per second: the format the run asks for, so the
# bytes come out unchanged.
fixture=$build_dir/fixtures/e2e-stereo16-22050.avi
if [ ! -f "$fixture" ]; then
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "sine=frequency=440:duration=1:sample_rate=22050" \
    -f lavfi -i "testsrc=size=64x48:rate=10:duration=1" \
    -map 1:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -ac 2 "$work/fixture.avi"
  mv "$work/fixture.avi" "$fixture"
fi
cp "$fixture" "$work/input.avi"
output=$work/output.wav

xvfb_start
export XDG_CONFIG_HOME=$work/config
"$program" &
app_pid=$!
xvfb_track "$app_pid"

main=$(xvfb_wait_window '^Vexlo$' 20)
[ -n "$main" ] || fail "the main dialog did not appear"
xdotool windowfocus --sync "$main"

# The focus starts on 終了; Tab goes 1000, 1001, 1002, 1003 (channels),
# 1004 (rate), 1005 (bits).
xdotool key --delay 30 Tab
xdotool type --delay 5 "$work/input.avi"
xdotool key --delay 30 Tab
xdotool type --delay 5 "$output"
xdotool key --delay 30 Tab Tab Down Tab Tab Down
sleep 0.3
import -window "$main" "$shots/e2e-main-dialog.png"

xdotool key Return
confirm=$(xvfb_wait_window '^確認$' 10)
[ -n "$confirm" ] || fail "the confirmation box did not appear"
sleep 0.3
import -window "$confirm" "$shots/e2e-confirmation.png"
xdotool windowfocus --sync "$confirm" 2>/dev/null || true
xdotool key alt+y

done_box=$(wait_for_result_box "$confirm" 100)
[ -n "$done_box" ] || fail "no result box after the confirmation"
found=$(date +%s%N)
# The extraction of one second showed no progress window, and its box still
# ignores a key at once: it was meant for what was there before.
xdotool windowfocus --sync "$done_box" 2>/dev/null || true
xdotool key Return
sent=$(date +%s%N)
sleep 0.2
if ! xdotool search --onlyvisible --name '^確認$' 2>/dev/null | grep -qx "$done_box"; then
  # Only a key that surely came within the box's first half second counts.
  [ $(((sent - found) / 1000000)) -ge 300 ] || fail "a key right after the result box closed it"
  echo "e2e: the key came too late to test the result box's guard" >&2
else
  [ "$(xdotool getwindowname "$done_box")" = 確認 ] || fail "the extraction failed"
  sleep 0.5
  xdotool windowfocus --sync "$done_box" 2>/dev/null || true
  xdotool key Return
fi

# The about box from the system menu: Alt+Space, then the item's mnemonic.
xvfb_wait_gone '^(確認|エラー)$' || true
xdotool windowfocus --sync "$main"
xdotool key alt+space
sleep 0.5
xdotool key a
about=$(xvfb_wait_window '^ﾊﾞｰｼﾞｮﾝ情報$' 10)
[ -n "$about" ] || fail "the about box did not appear"
sleep 0.3
import -window "$about" "$shots/e2e-about-box.png"
xdotool windowfocus --sync "$about" 2>/dev/null || true
xdotool key Return
xvfb_wait_gone '^ﾊﾞｰｼﾞｮﾝ情報$' || true

xdotool windowfocus --sync "$main"
xdotool key alt+F4
for _ in $(seq 1 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not end after Alt+F4"; fi

# The WAVE file: 2 channels, 16 bits, 22050 per second, the source's samples,
# data after a 44-byte header.
[ -f "$output" ] || fail "no WAVE file was written"
format=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample \
  -of csv=p=0 "$output")
[ "$format" = "pcm_s16le,22050,2,16" ] || fail "WAVE format is $format"
[ "$(dd if="$output" bs=1 skip=36 count=4 2>/dev/null)" = data ] || fail "data chunk not at byte 36"
ffmpeg -v error -nostdin -i "$fixture" -map 0:a -f s16le -c:a copy "$work/source.raw"
ffmpeg -v error -nostdin -i "$output" -f s16le -c:a copy "$work/output.raw"
cmp -s "$work/source.raw" "$work/output.raw" || fail "the samples differ from the source's"

# The settings file: all six values of this run.
settings=$XDG_CONFIG_HOME/Tembrix/Vexlo.reg
[ -f "$settings" ] || fail "no settings file"
for line in "\"AVI\"=\"$work/input.avi\"" "\"WAVE\"=\"$output\"" '"WAVEBUFFER"="32768"' \
            '"CHANNELS"=dword:00000001' '"BITSPERSAMPLE"=dword:00000001' '"SAMPLESPERSEC"=dword:00000004'; do
  grep -qiF -- "$line" "$settings" || { cat "$settings" >&2; fail "settings lack $line"; }
done
echo "e2e: extraction, about box and settings as expected; screenshots in $shots"

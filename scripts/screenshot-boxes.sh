#!/usr/bin/env bash
# The boxes of the Extract command with their longest texts, as a user meets
# them: the real program under a private X server with a window manager
# (openbox), driven by real key events. For each case the whole screen is
# saved at every box (and once more with the failure box's details open).
#   scripts/screenshot-boxes.sh BUILD_DIR [OUTPUT_DIR]
# Default output: BUILD_DIR/screenshots/boxes. A file of more than three
# hours of audio (what a WAVE file cannot hold at 48000 Hz, stereo, 16 bits)
# is made once in BUILD_DIR/fixtures, which takes about half a minute.
set -euo pipefail
build_dir=$(realpath "${1:?build directory}")
out=${2:-$build_dir/screenshots/boxes}
program=$build_dir/app/Vexlo
mkdir -p "$out" "$build_dir/fixtures"
. "$(dirname "$0")/xvfb-session.sh"

work=$(mktemp -d)
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=xcb

fixture() {  # fixture NAME FFMPEG-ARGUMENTS...: made once, by a name of its own
  local name=$1
  shift
  if [ ! -f "$build_dir/fixtures/$name" ]; then
    ffmpeg -y -hide_banner -loglevel error -nostdin "$@" "$work/$name"
    mv "$work/$name" "$build_dir/fixtures/$name"
  fi
  echo "$build_dir/fixtures/$name"
}
clip=$(fixture boxes-pcm-30s.avi -f lavfi -i testsrc=size=64x48:rate=25:duration=30 \
  -f lavfi -i sine=frequency=440:duration=30:sample_rate=44100 \
  -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2)
long=$(fixture boxes-ac3-3h20.avi -f lavfi -i sine=frequency=440:duration=12000:sample_rate=8000 \
  -f lavfi -i testsrc=size=32x24:rate=1:duration=12000 \
  -map 1:v -map 0:a -c:v mpeg4 -c:a ac3 -ac 1 -b:a 32k)

xvfb_start
xvfb_start_window_manager

# case NAME AVI WAVE: runs one extraction of AVI into WAVE (stereo, 16 bits,
# 48000) and saves the screen at each box as NAME-N.png; the failure box is
# saved again with its details open.
case_() {
  local name=$1 avi=$2 wave=$3 n=0 box title
  mkdir -p "$XDG_CONFIG_HOME/Tembrix"
  cat >"$XDG_CONFIG_HOME/Tembrix/Vexlo.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]
"AVI"="$avi"
"WAVE"="$wave"
"CHANNELS"=dword:00000001
"BITSPERSAMPLE"=dword:00000001
"SAMPLESPERSEC"=dword:00000008
REG
  "$program" &
  local pid=$!
  xvfb_track "$pid"
  local main
  main=$(xvfb_wait_window '^Vexlo$' 20)
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key Return
  box=$(xvfb_wait_window '^確認$' 10)
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key alt+y
  # Every box that follows, until the dialog is alone again: a minute for the
  # first (the work comes before it), three seconds for the others.
  local last=$box tenths=600
  while :; do
    box=
    for _ in $(seq 1 "$tenths"); do
      box=$(xdotool search --onlyvisible --name '^(確認|エラー)$' 2>/dev/null |
        grep -vx "$last" | head -n 1 || true)
      [ -n "$box" ] && break
      sleep 0.1
    done
    [ -n "$box" ] || break
    last=$box tenths=30
    n=$((n + 1))
    sleep 0.7  # past the box's guard, and painted
    title=$(xdotool getwindowname "$box" 2>/dev/null) || continue
    import -window root "$out/$name-$n.png"
    xdotool windowactivate --sync "$box" 2>/dev/null || true
    if [ "$title" = エラー ] && xdotool getwindowgeometry "$box" >/dev/null 2>&1; then
      # The details button follows OK in the tab order.
      xdotool key Tab space
      sleep 0.5
      import -window root "$out/$name-$n-details.png"
    fi
    xdotool key Escape
    sleep 0.2
    xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | grep -qx "$box" &&
      xdotool key Return
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

mkdir -p "$work/films" "$work/out"
printf 'これは動画ではありません。\n' >"$work/films/家族旅行 2026年 夏 北海道 ビデオカメラ 1.avi"
case_ not-avi "$work/films/家族旅行 2026年 夏 北海道 ビデオカメラ 1.avi" "$work/out/a.wav"
case_ no-folder "$clip" "$work/なくなったフォルダー/家族旅行 2026年 夏 北海道 ビデオカメラ 1.wav"
cp "$clip" "$work/films/別の動画.avi"
case_ replace "$clip" "$work/films/別の動画.avi"
head -c "$(($(stat -c %s "$clip") / 2))" "$clip" >"$work/films/途中で切れた動画.avi"
case_ cut-off "$work/films/途中で切れた動画.avi" "$work/out/cut.wav"
case_ too-large "$long" "$work/out/long.wav"
case_ both-wrong "$work/films/なくなった動画.avi" "$work/なくなったフォルダー/a.wav"
# A disk too small for the file: a tmpfs of 1 MiB, where this may mount one.
mkdir -p "$work/small"
if mount -t tmpfs -o size=1m tmpfs "$work/small" 2>/dev/null; then
  case_ disk-full "$clip" "$work/small/家族旅行 2026年 夏 北海道 ビデオカメラ 1.wav"
  umount "$work/small"
else
  echo "screenshot-boxes: no tmpfs can be mounted here; the full disk is left out" >&2
fi
ls "$out"

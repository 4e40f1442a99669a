#!/usr/bin/env bash
# Two instances of the real program under a private X server with a window
# manager (openbox), as "Open with" on a second file starts them: the second
# window opens down and to the right of the first, not on top of it. A
# screenshot of the screen is left in BUILD_DIR/screenshots.
#   e2e_two_windows.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(realpath "$2")
program=$build_dir/app/Vexlo
shots=$build_dir/screenshots
mkdir -p "$shots"
. "$source_dir/scripts/xvfb-session.sh"

work=$(mktemp -d)
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
. "$source_dir/tests/e2e/e2e_helpers.sh"
export XDG_CONFIG_HOME=$work/config

xvfb_start
xvfb_start_window_manager

# windows: the ids of the visible main dialogs, one a line.
windows() { xdotool search --onlyvisible --name '^Vexlo$' 2>/dev/null || true; }
wait_for_windows() {
  local count=$1 _
  for _ in $(seq 1 200); do
    [ "$(windows | wc -l)" -ge "$count" ] && return 0
    sleep 0.05
  done
  return 1
}
# position ID: "X Y" of the window's client area on the screen.
position() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }'
}

"$program" &
xvfb_track $!
wait_for_windows 1 || fail "the first window did not appear"
first=$(windows | head -n 1)
sleep 0.3  # the window manager places it
"$program" &
xvfb_track $!
wait_for_windows 2 || fail "the second window did not appear"
second=$(windows | grep -vx "$first" | head -n 1)
sleep 0.3
read -r x1 y1 <<<"$(position "$first")"
read -r x2 y2 <<<"$(position "$second")"
import -window root "$shots/e2e-two-windows.png"
dx=$((x2 - x1))
dy=$((y2 - y1))
[ "$dx" -gt 10 ] && [ "$dy" -gt 10 ] ||
  fail "the second window is at $x2,$y2, the first at $x1,$y1"
echo "e2e: the second window opened $dx,$dy pixels from the first"

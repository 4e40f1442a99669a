#!/usr/bin/env bash
# Starts the dialog program under a private X server with an empty
# configuration directory and saves a screenshot of the main dialog, then one
# with the focus moved by Tab to the first field (the focus must show), then
# one of the about box.
#   scripts/screenshot-dialog.sh BUILD_DIR [OUTPUT.png] [LANGUAGE]
# Default output: BUILD_DIR/screenshots/main-dialog.png; the others are named
# like it, ending in -focus.png and -about.png. LANGUAGE (ja, the default, or
# en) is the language the program is shown in.
set -euo pipefail
build_dir=$(realpath "${1:?build directory}")
output=${2:-$build_dir/screenshots/main-dialog.png}
language=${3:-ja}
program=$build_dir/app/Vexlo
mkdir -p "$(dirname "$output")"
. "$(dirname "$0")/xvfb-session.sh"

config_dir=$(mktemp -d)
trap 'xvfb_cleanup; rm -rf "$config_dir"' EXIT
xvfb_start

# Qt reads LANGUAGE before the locale (C.UTF-8 here).
XDG_CONFIG_HOME=$config_dir LANGUAGE=$language "$program" &
xvfb_track $!
window=$(xvfb_wait_window '^Vexlo$' 20)
if [ -z "$window" ]; then
  echo "the main dialog did not appear" >&2
  exit 1
fi
sleep 0.5  # let the first paint finish
import -window "$window" "$output"
echo "$output"

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Tab
sleep 0.3
import -window "$window" "${output%.png}-focus.png"
echo "${output%.png}-focus.png"

if [ "$language" = en ]; then about_name='About Vexlo'; else about_name=ﾊﾞｰｼﾞｮﾝ情報; fi
about=
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Menu
  sleep "$attempt"
  xdotool key a
  about=$(xvfb_wait_window "^$about_name\$" 10)
  [ -z "$about" ] || break
  xdotool key Escape
done
if [ -n "$about" ]; then
  sleep 0.3
  import -window "$about" "${output%.png}-about.png"
  echo "${output%.png}-about.png"
fi

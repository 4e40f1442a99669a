#!/usr/bin/env bash
# Starts the dialog program under a private X server with an empty
# configuration directory and saves a screenshot of the main dialog.
#   scripts/screenshot-dialog.sh BUILD_DIR [OUTPUT.png]
# Default output: BUILD_DIR/screenshots/main-dialog.png
set -euo pipefail
build_dir=$(realpath "${1:?build directory}")
output=${2:-$build_dir/screenshots/main-dialog.png}
program=$build_dir/app/Vexlo
mkdir -p "$(dirname "$output")"
. "$(dirname "$0")/xvfb-session.sh"

config_dir=$(mktemp -d)
trap 'xvfb_cleanup; rm -rf "$config_dir"' EXIT
xvfb_start

XDG_CONFIG_HOME=$config_dir "$program" &
xvfb_track $!
window=$(xvfb_wait_window '^Vexlo$' 20)
if [ -z "$window" ]; then
  echo "the main dialog did not appear" >&2
  exit 1
fi
sleep 0.5  # let the first paint finish
import -window "$window" "$output"
echo "$output"

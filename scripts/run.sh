#!/usr/bin/env bash
# Installs what is needed, builds what it starts (the program, its launcher
# and the command-line tool; ./scripts/test.sh builds the rest), and starts
# Vexlo.
# Without a display (no $DISPLAY or $WAYLAND_DISPLAY) it shows what the
# program does with the command-line tool instead: the audio of a sample AVI
# file is extracted to build/sample/sample.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
VEXLO_BUILD_TARGETS="Vexlo vexlo-open vexlo-extract" ./scripts/build.sh
build_dir=${VEXLO_BUILD_DIR:-build}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build_dir/app/Vexlo"
fi

echo "No display to show the dialog on; extracting a sample with vexlo-extract instead." >&2
mkdir -p "$build_dir/sample"
sample="$build_dir/sample/sample.avi"
if [ ! -f "$sample" ]; then
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "sine=frequency=440:duration=5:sample_rate=44100" \
    -f lavfi -i "testsrc=size=320x240:rate=25:duration=5" \
    -map 1:v -map 0:a -c:v mpeg4 -c:a libmp3lame -b:a 128k -ac 2 "$sample"
fi
"$build_dir/cli/vexlo-extract" --channels 2 --bits 16 --rate 44100 "$sample" "$build_dir/sample/sample.wav"
echo "Wrote $build_dir/sample/sample.wav"

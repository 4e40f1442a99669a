#!/usr/bin/env bash
# Installs what is needed, builds, and extracts the audio of a sample AVI file
# with the command-line tool: build/sample/sample.avi -> build/sample/sample.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
build_dir=${VEXLO_BUILD_DIR:-build}
mkdir -p "$build_dir/sample"
sample="$build_dir/sample/sample.avi"
if [ ! -f "$sample" ]; then
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "sine=frequency=440:duration=5:sample_rate=44100" \
    -f lavfi -i "testsrc=size=320x240:rate=25:duration=5" \
    -map 1:v -map 0:a -c:v mpeg4 -c:a pcm_s16le -ac 2 "$sample"
fi
"$build_dir/cli/vexlo-extract" --channels 2 --bits 16 --rate 44100 "$sample" "$build_dir/sample/sample.wav"
echo "Wrote $build_dir/sample/sample.wav"

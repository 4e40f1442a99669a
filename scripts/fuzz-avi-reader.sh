#!/usr/bin/env bash
# Builds the AVI reader's libFuzzer target with clang (address and undefined-
# behaviour sanitizers) and runs it.
#
#   scripts/fuzz-avi-reader.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# crashes once (a regression run). Everything goes into build-fuzz/ (or
# $VEXLO_FUZZ_DIR): the binary, corpus/ (seeded on the first run with small
# ffmpeg-made AVI files and synthetic ones from tests/fuzz/make_avi_seeds.cpp)
# and crashes/. A crash leaves its input in crashes/
# and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds"

clang=${CLANGXX:-clang++}
sources=(
  "$root/tests/fuzz/avi_reader_fuzzer.cpp"
  "$root/platform/avi/avi_container.cpp"
  "$root/platform/avi/avi_file_stream.cpp"
  "$root/platform/avi/byte_source.cpp"
  "$root/platform/avi/chunk_reader.cpp"
  "$root/platform/base/platform_error.cpp"
  "$root/platform/base/work_monitor.cpp"
  "$root/platform/memory/global_memory.cpp"
)
binary="$out/avi_reader_fuzzer"
if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" "$root/platform/avi" -newer "$binary" -print -quit)" ]; then
  echo "building $binary"
  "$clang" -std=c++2b -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" -o "$binary"
fi

if [ -z "$(ls -A "$out/corpus")" ]; then
  echo "seeding the corpus"
  ff=(ffmpeg -y -hide_banner -loglevel error -nostdin)
  video=(-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4)
  tone=(-f lavfi -i sine=frequency=440:duration=0.4:sample_rate=8000)
  "${ff[@]}" "${video[@]}" "${tone[@]}" -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le "$out/seeds/video-pcm.avi"
  "${ff[@]}" "${tone[@]}" -c:a pcm_u8 "$out/seeds/pcm-u8.avi"
  "${ff[@]}" "${tone[@]}" -c:a libmp3lame -q:a 4 "$out/seeds/mp3.avi"
  "${ff[@]}" "${tone[@]}" -c:a adpcm_ima_wav "$out/seeds/ima.avi"
  "$clang" -std=c++2b -O1 -I"$root" "$root/tests/fuzz/make_avi_seeds.cpp" -o "$out/make_avi_seeds"
  "$out/make_avi_seeds" "$out/seeds"
  cp "$out"/seeds/*.avi "$out/corpus/"
fi

dictionary="$out/avi.dict"
cat > "$dictionary" <<'DICT'
"RIFF"
"AVI "
"AVIX"
"LIST"
"hdrl"
"avih"
"strl"
"strh"
"strf"
"auds"
"vids"
"indx"
"movi"
"rec "
"idx1"
"JUNK"
"00wb"
"01wb"
"00dc"
"ix00"
"ix01"
"\xff\xff\xff\xff"
DICT

# libFuzzer writes its side files (fuzz-N.log with -jobs) into the working directory.
cd "$out"
status=0
if [ "$seconds" = 0 ]; then
  # Regression: every saved input once.
  inputs=("$out"/corpus)
  if [ -n "$(ls -A "$out/crashes")" ]; then inputs+=("$out"/crashes/*); fi
  "$binary" -runs=0 "${inputs[@]}" "$@" || status=$?
else
  "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -dict="$dictionary" -artifact_prefix="$out/crashes/" -print_final_stats=1 \
    "$out/corpus" "$@" || status=$?
fi
exit $status

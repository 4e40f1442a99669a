#!/usr/bin/env bash
# Builds the AVI reader's libFuzzer target with clang (address and undefined-
# behaviour sanitizers; CMake target avi_reader_fuzzer under VEXLO_FUZZ) and
# runs it.
#
#   scripts/fuzz-avi-reader.sh [SECONDS] [extra libFuzzer options...]
#   scripts/fuzz-avi-reader.sh 1800 -jobs=4 -workers=4   # four processes
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# crashes once (a regression run). Everything goes into build-fuzz/ (or
# $VEXLO_FUZZ_DIR): the CMake build in cmake/, corpus/ (seeded on the first run with small
# ffmpeg-made AVI files and synthetic ones from tests/fuzz/make_avi_seeds.cpp)
# and crashes/. A crash leaves its input in crashes/
# and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds"

# The fuzzer is a CMake target under VEXLO_FUZZ, in a build directory of its
# own (clang, sanitizers; no GUI).
clang=${CLANGXX:-clang++}
build="$out/cmake"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$clang" -DVEXLO_FUZZ=ON -DVEXLO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target avi_reader_fuzzer make_avi_seeds -j "${VEXLO_BUILD_JOBS:-6}" >/dev/null
binary="$build/tests/fuzz/avi_reader_fuzzer"

if [ -z "$(ls -A "$out/corpus")" ]; then
  echo "seeding the corpus"
  ff=(ffmpeg -y -hide_banner -loglevel error -nostdin)
  video=(-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4)
  tone=(-f lavfi -i sine=frequency=440:duration=0.4:sample_rate=8000)
  "${ff[@]}" "${video[@]}" "${tone[@]}" -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le "$out/seeds/video-pcm.avi"
  "${ff[@]}" "${tone[@]}" -c:a pcm_u8 "$out/seeds/pcm-u8.avi"
  "${ff[@]}" "${tone[@]}" -c:a libmp3lame -q:a 4 "$out/seeds/mp3.avi"
  "${ff[@]}" "${tone[@]}" -c:a adpcm_ima_wav "$out/seeds/ima.avi"
  "${ff[@]}" "${tone[@]}" -c:a libvorbis "$out/seeds/vorbis.avi"
  "${ff[@]}" "${tone[@]}" -f lavfi -i sine=frequency=660:duration=0.1:sample_rate=8000 \
    -map 0:a -map 1:a -c:a:0 pcm_s16le -c:a:1 libmp3lame "$out/seeds/two-tracks.avi"
  "$build/tests/fuzz/make_avi_seeds" "$out/seeds"
  cp "$out"/seeds/*.avi "$out/corpus/"
  # Inputs that once reached new code, kept in the tree.
  cp "$root"/tests/fuzz/seeds/avi_reader/* "$out/corpus/" 2>/dev/null || true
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
  # (directories only: libFuzzer takes a list of files or of folders, not both)
  "$binary" -runs=0 -timeout=5 -rss_limit_mb=1024 "$out/corpus" "$out/crashes" "$@" || status=$?
else
  # Slow (over 5 s) and greedy (over 1 GB) inputs count as findings.
  "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=5 \
    -dict="$dictionary" -artifact_prefix="$out/crashes/" -print_final_stats=1 \
    "$out/corpus" "$@" || status=$?
fi
exit $status

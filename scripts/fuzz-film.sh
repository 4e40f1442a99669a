#!/usr/bin/env bash
# Builds the film handler's libFuzzer target with clang (address and
# undefined-behaviour sanitizers on our code; CMake target film_fuzzer under
# VEXLO_FUZZ) and runs it.
#
#   scripts/fuzz-film.sh [SECONDS] [libFuzzer options...]
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# findings. Everything goes into build-fuzz-film/ (or $VEXLO_FUZZ_FILM_DIR):
# the CMake build in cmake/, corpus/ (seeded on the first run with small films
# of every container made with ffmpeg, and the committed seeds of
# tests/fuzz/seeds/film/) and crashes/. A finding makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_FILM_DIR:-$root/build-fuzz-film}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds"

clang=${CLANGXX:-clang++}
build="$out/cmake"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$clang" -DVEXLO_FUZZ=ON -DVEXLO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target film_fuzzer -j "${VEXLO_BUILD_JOBS:-6}" >/dev/null
binary="$build/tests/fuzz/film_fuzzer"

if [ -z "$(ls -A "$out/corpus")" ]; then
  echo "seeding the corpus"
  ff=(ffmpeg -y -hide_banner -loglevel error -nostdin)
  video=(-f lavfi -i testsrc=size=16x16:rate=5:duration=0.3)
  tone=(-f lavfi -i sine=frequency=440:duration=0.3:sample_rate=22050)
  while read -r name options; do
    # shellcheck disable=SC2086
    "${ff[@]}" "${video[@]}" "${tone[@]}" -map 0:v -map 1:a $options "$out/seeds/$name"
  done <<'FILMS'
aac.mp4 -c:v mpeg4 -c:a aac -b:a 16k
frag.mp4 -c:v mpeg4 -c:a aac -b:a 16k -movflags +frag_keyframe+empty_moov
pcm.mov -c:v mpeg4 -c:a pcm_s16be
ac3.mkv -c:v mpeg4 -c:a ac3 -b:a 64k
opus.webm -c:v libvpx -c:a libopus
mp2.ts -c:v mpeg2video -c:a mp2
mp2.mpg -c:v mpeg2video -c:a mp2 -f vob
mp3.flv -c:v flv -c:a libmp3lame
wma.asf -c:v wmv2 -c:a wmav2
vorbis.ogg -c:v libtheora -c:a libvorbis
FILMS
  # Enough packets (141) for the MP4 track to be listed from the file's index.
  "${ff[@]}" -f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 -c:a aac -b:a 24k \
    "$out/seeds/aac-indexed.mp4"
  cp "$out"/seeds/* "$out/corpus/"
  cp "$root"/tests/fuzz/seeds/film/* "$out/corpus/" 2>/dev/null || true
fi

cd "$out"
status=0
if [ "$seconds" = 0 ]; then
  "$binary" -runs=0 -timeout=10 -rss_limit_mb=2048 "$out/corpus" "$out/crashes" "$@" || status=$?
else
  # Slow (over 10 s) and greedy (over 2 GB) inputs count as findings.
  "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/crashes/" -print_final_stats=1 "$out/corpus" "$@" || status=$?
fi
exit $status

#!/usr/bin/env bash
# Builds the WAVE image fuzzer (tests/streams/wave_image_fuzzer.cpp: a WAVE
# image and a 16-byte target through AVIMakeStreamFromClipboard,
# AVIMakeCompressedStream and the reads of a conversion stage) with clang,
# libFuzzer and the address and undefined-behaviour sanitizers, and runs it.
#
#   scripts/fuzz-wave-image.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# crashes once (a regression run). Slow and greedy inputs count as findings
# (-timeout=5 -rss_limit_mb=1024). Pass -jobs=N -workers=N to run N fuzzers
# at once (each runs for SECONDS; their logs are fuzz-N.log).
#
# Everything goes into build-fuzz-image/ (or $VEXLO_FUZZ_IMAGE_DIR): the
# clang build tree build/, corpus/ (seeded on the first run with the
# committed seeds of tests/streams/wave_image_seeds/ and with ffmpeg-made
# WAVE files in every format the converting stream decodes, Vorbis from an
# AVI file) and crashes/.
# A finding leaves its input in crashes/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_IMAGE_DIR:-$root/build-fuzz-image}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds"

# The whole tree with coverage and sanitizers, so that the platform
# libraries the fuzzer links are instrumented too; only the fuzzer's targets
# are built.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER="${CLANGXX:-clang++}" -DCMAKE_CXX_FLAGS="$flags" \
  -DVEXLO_FUZZ=ON -DVEXLO_BUILD_GUI=OFF -DVEXLO_BUILD_TESTS=ON >/dev/null
cmake --build "$out/build" --parallel "${VEXLO_FUZZ_BUILD_JOBS:-6}" \
  --target vexlo_wave_image_fuzzer vexlo_make_wave_image_seeds
binary="$out/build/tests/streams/vexlo_wave_image_fuzzer"

if [ -z "$(ls -A "$out/corpus")" ]; then
  echo "seeding the corpus"
  ff=(ffmpeg -y -hide_banner -loglevel error -nostdin)
  tone() { echo "-f lavfi -i sine=frequency=440:duration=$1:sample_rate=$2"; }
  # name, seconds, rate, channels, codec options. The two long ones are
  # long enough for a whole read to be cut into pieces on threads.
  while read -r name duration rate channels options; do
    # shellcheck disable=SC2046,SC2086
    "${ff[@]}" $(tone "$duration" "$rate") -ac "$channels" $options "$out/seeds/$name.wav"
  done <<'FORMATS'
pcm-s16      0.05 8000  2 -c:a pcm_s16le
pcm-u8       0.05 11025 1 -c:a pcm_u8
pcm-s24      0.03 8000  1 -c:a pcm_s24le
pcm-s32      0.03 8000  1 -c:a pcm_s32le
pcm-f32      0.03 8000  1 -c:a pcm_f32le
pcm-f64      0.02 8000  1 -c:a pcm_f64le
pcm-6ch      0.02 8000  6 -c:a pcm_s16le
alaw         0.05 8000  1 -c:a pcm_alaw
mulaw        0.05 8000  1 -c:a pcm_mulaw
ms-adpcm     0.2  8000  1 -c:a adpcm_ms
ima-adpcm    0.2  8000  2 -c:a adpcm_ima_wav
gsm          0.2  8000  1 -c:a libgsm_ms
mp2          0.1  16000 1 -c:a mp2 -b:a 32k
mp3          0.2  8000  1 -c:a libmp3lame -b:a 8k
ac3          0.1  32000 2 -c:a ac3 -b:a 64k
dts          0.05 48000 2 -c:a dca -strict -2
aac          0.1  8000  1 -c:a aac -b:a 16k
pcm-long     9    1000  1 -c:a pcm_u8
mp3-long     40   8000  1 -c:a libmp3lame -b:a 8k
FORMATS
  # Vorbis exists in AVI only: its packets' beginnings follow the image as
  # the chunk "pkts", which the fuzzer notes beside the image's bytes.
  # shellcheck disable=SC2046
  "${ff[@]}" $(tone 0.3 8000) -c:a libvorbis "$out/seeds/vorbis.avi"
  "$out/build/tests/streams/vexlo_make_wave_image_seeds" "$out/corpus" "$out"/seeds/*.wav \
    "$out/seeds/vorbis.avi"
  if [ -n "$(ls -A "$root/tests/streams/wave_image_seeds" 2>/dev/null)" ]; then
    cp "$root"/tests/streams/wave_image_seeds/* "$out/corpus/"
  fi
fi

dictionary="$out/wave-image.dict"
cat > "$dictionary" <<'DICT'
"RIFF"
"WAVE"
"fmt "
"data"
"\x01\x00"
"\x03\x00"
"\xfe\xff"
"\x55\x00"
"\x50\x00"
"\x00\x20"
"\x01\x20"
"\xff\x00"
"\x10\x16"
"\x6d\x70"
"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
"\xff\xff\xff\xff"
"\x40\x1f\x00\x00"
"\x44\xac\x00\x00"
"\x80\xbb\x00\x00"
DICT

# libFuzzer writes its side files (fuzz-N.log with -jobs) into the working directory.
cd "$out"
status=0
if [ "$seconds" = 0 ]; then
  # Directories only: libFuzzer takes its arguments either all as corpus
  # directories or all as single inputs.
  "$binary" -runs=0 -timeout=5 -rss_limit_mb=1024 "$out/corpus" "$out/crashes" \
    "$root/tests/streams/wave_image_seeds" "$@" || status=$?
else
  "$binary" -max_total_time="$seconds" -max_len=65536 -timeout=5 -rss_limit_mb=1024 \
    -dict="$dictionary" -artifact_prefix="$out/crashes/" -print_final_stats=1 \
    "$out/corpus" "$@" || status=$?
fi
exit $status

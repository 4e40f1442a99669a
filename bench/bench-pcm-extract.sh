#!/usr/bin/env bash
# Times vexlo-extract on a large interleaved AVI whose PCM audio needs no
# conversion, against ffmpeg's own copy of the audio and against the floor
# (reading and writing as many bytes as the audio has, in one sweep).
#
#   bench/bench-pcm-extract.sh            (VEXLO_BUILD_DIR: build tree, default build/)
#
# The input is made once and kept in ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/:
# one hour of 16-bit stereo 48000 Hz PCM interleaved with raw video, about
# 3.6 GB, so that the file is OpenDML (RIFF AVIX parts, indx/ix## indexes)
# and the audio is a fifth of it. Runs are repeated (VEXLO_BENCH_REPS, default
# 3) with the file in the page cache; each run writes a new output file.
# Prints the median times, the ratios and the peak resident memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
cli=$build/cli/vexlo-extract
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench
reps=${VEXLO_BENCH_REPS:-3}
seconds=3600
rate=48000
audio_bytes=$((seconds * rate * 2 * 2))
input=$cache/pcm-1h-48k-stereo-rawvideo.avi
out=$cache/out

[ -x /usr/bin/time ] || "$root/scripts/install-deps.sh"
if [ ! -x "$cli" ]; then
  echo "no $cli: build the tree first (cmake --build $build --target vexlo-extract)" >&2
  exit 1
fi
mkdir -p "$cache" "$out"

if [ ! -s "$input" ]; then
  echo "making $input (once; a few minutes)"
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "testsrc2=size=112x96:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$seconds" \
    -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 \
    -f avi "$input.partial"
  mv "$input.partial" "$input"
fi
echo "input: $input, $(stat -c %s "$input") bytes, audio $audio_bytes bytes"

# Bring the input into the page cache.
cat "$input" > /dev/null

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

# run NAME OUTPUT COMMAND...: one timed run; appends "NAME seconds kilobytes".
results=()
run() {
  local name=$1 output=$2
  shift 2
  rm -f "$output"
  sync
  if ! /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null 2> "$out/$name.stderr"; then
    echo "$name failed:" >&2
    cat "$out/$name.stderr" >&2
    exit 1
  fi
  results+=("$name $(cat "$timing")")
}

for ((i = 0; i < reps; ++i)); do
  run vexlo "$out/vexlo.wav" "$cli" --channels 2 --bits 16 --rate $rate "$input" "$out/vexlo.wav"
  run ffmpeg "$out/ffmpeg.wav" ffmpeg -y -hide_banner -loglevel error -nostdin -i "$input" \
    -vn -c:a copy "$out/ffmpeg.wav"
  run floor "$out/floor.raw" sh -c "head -c $audio_bytes \"\$1\" > \"\$2\"" floor "$input" "$out/floor.raw"
done

# The same samples in both WAVE files (their headers may differ).
if ! cmp -s <(tail -c "$audio_bytes" "$out/vexlo.wav") <(tail -c "$audio_bytes" "$out/ffmpeg.wav"); then
  echo "vexlo-extract and ffmpeg wrote different samples" >&2
  exit 1
fi
[ "$(stat -c %s "$out/vexlo.wav")" -eq $((audio_bytes + 44)) ] || {
  echo "vexlo.wav is not 44 + $audio_bytes bytes" >&2
  exit 1
}

printf '%s\n' "${results[@]}" | awk -v reps="$reps" -v audio="$audio_bytes" '
  { t[$1, ++n[$1]] = $2; if ($3 > rss[$1]) rss[$1] = $3 }
  function median(name,   k, j, m, tmp, v) {
    m = n[name]
    for (k = 1; k <= m; ++k) v[k] = t[name, k]
    for (k = 1; k <= m; ++k) for (j = k + 1; j <= m; ++j) if (v[j] < v[k]) { tmp = v[k]; v[k] = v[j]; v[j] = tmp }
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    split("vexlo ffmpeg floor", names, " ")
    printf "%-8s %10s %12s   (median of %d runs)\n", "", "seconds", "peak RSS MB", reps
    for (k = 1; k <= 3; ++k) {
      name = names[k]; med[name] = median(name)
      printf "%-8s %10.2f %12.1f\n", name, med[name], rss[name] / 1024
    }
    audioMb = audio / 1048576
    speedup = (med["vexlo"] > 0) ? med["ffmpeg"] / med["vexlo"] : 0
    overFloor = (med["floor"] > 0) ? med["vexlo"] / med["floor"] : 0
    memoryLimit = 1.05 * audioMb + 30
    printf "ffmpeg / vexlo: %.2fx (goal >= 1.8x) %s\n", speedup, (speedup >= 1.8) ? "ok" : "MISSED"
    printf "vexlo / floor:  %.2fx (goal <= 1.25x) %s\n", overFloor, (overFloor <= 1.25) ? "ok" : "MISSED"
    printf "vexlo peak RSS: %.1f MB for %.1f MB of audio (goal <= %.1f MB) %s\n", rss["vexlo"] / 1024,
           audioMb, memoryLimit, (rss["vexlo"] / 1024 <= memoryLimit) ? "ok" : "MISSED"
  }'

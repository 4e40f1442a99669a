#!/usr/bin/env bash
# Times vexlo-extract on a large interleaved AVI whose PCM audio needs no
# conversion, against ffmpeg's own copy of the audio and against the floors,
# with the input in the page cache (warm) and with the input's pages dropped
# from the cache before each run (cold).
#
#   bench/bench-pcm-extract.sh            (VEXLO_BUILD_DIR: build tree, default build/)
#
# The input is made once and kept in ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/:
# one hour of 16-bit stereo 48000 Hz PCM interleaved with raw video, about
# 3.6 GB, so that the file is OpenDML (RIFF AVIX parts, indx/ix## indexes)
# and the audio is a fifth of it, in 4 KiB chunks between 32 KiB video
# chunks. Each repetition (VEXLO_BENCH_REPS, default 5) runs every command
# warm, then every command cold; each run writes a new output file.
#
# Floors: warm, reading and writing as many bytes as the audio has in one
# sweep (`head -c`); cold, reading the whole file once (`cat FILE >
# /dev/null`), which is what the disk allows when the audio is spread over
# all of it. A cold run drops the input's own pages from the cache
# (`dd iflag=nocache count=0`, posix_fadvise DONTNEED), not the whole
# cache: other work on the machine keeps its files, and no root is needed.
#
# VEXLO_BENCH_BASELINE=path/to/vexlo-extract adds a second build (an older
# commit, say) measured in the same runs, so that both face the same load.
# VEXLO_BENCH_MAKE_ONLY=1 makes the input and stops. VEXLO_BENCH_STATES=cold
# runs only the cold runs; VEXLO_BENCH_FFMPEG=0 leaves ffmpeg out.
#
# Cold, `cat` also copies the whole file to a file on the same disk
# (`catfile`): the pace of reading and writing at once. Before every run the
# outputs of the runs before are removed and the disk synced, so that no run
# pays for the writeback of another.
#
# Prints the median times, the ratios against the goals and the peak resident
# memory. Other work on the machine (and other processes dropping the cache)
# disturbs the figures: compare ratios from one run, and repeat.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
cli=$build/cli/vexlo-extract
baseline=${VEXLO_BENCH_BASELINE:-}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench
reps=${VEXLO_BENCH_REPS:-5}
seconds=3600
rate=48000
audio_bytes=$((seconds * rate * 2 * 2))
input=$cache/pcm-1h-48k-stereo-rawvideo.avi
out=$cache/out-pcm-extract

[ -x /usr/bin/time ] || "$root/scripts/install-deps.sh"
if [ ! -x "$cli" ]; then
  echo "no $cli: build the tree first (cmake --build $build --target vexlo-extract)" >&2
  exit 1
fi
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
  echo "VEXLO_BENCH_BASELINE=$baseline is not an executable" >&2
  exit 1
fi
mkdir -p "$cache" "$out"

if [ ! -s "$input" ]; then
  echo "making $input (once; a few minutes)"
  partial=$(mktemp "$input.XXXXXX.partial")
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "testsrc2=size=112x96:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$seconds" \
    -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 \
    -f avi "$partial"
  chmod 644 "$partial"
  mv "$partial" "$input"
fi
[ "${VEXLO_BENCH_MAKE_ONLY:-}" = 1 ] && exit 0
echo "input: $input, $(stat -c %s "$input") bytes, audio $audio_bytes bytes"

drop_cache() { dd if="$input" iflag=nocache count=0 status=none; }
read -r -a states <<< "${VEXLO_BENCH_STATES:-warm cold}"
with_ffmpeg=${VEXLO_BENCH_FFMPEG:-1}

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

# run NAME STATE OUTPUT COMMAND...: one timed run; appends "NAME STATE seconds kilobytes".
results=()
run() {
  local name=$1 state=$2 output=$3
  shift 3
  # Only our own output files are removed; the copies of the whole file go
  # before every run, and whatever is still dirty is written out first.
  case $output in /dev/*) ;; *) rm -f "$output" ;; esac
  rm -f "$out/cat.raw" "$out/floor.raw"
  sync
  if [ "$state" = cold ]; then
    drop_cache
  else
    cat "$input" > /dev/null  # back into the cache, whoever dropped it
  fi
  if ! /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null 2> "$out/$name.stderr"; then
    echo "$name ($state) failed:" >&2
    cat "$out/$name.stderr" >&2
    exit 1
  fi
  results+=("$name $state $(cat "$timing")")
  printf 'round %d %-8s %-4s %6.2f s\n' "$((i + 1))" "$name" "$state" "$(cut -d' ' -f1 "$timing")"
}

extract=(--channels 2 --bits 16 --rate $rate "$input")
for ((i = 0; i < reps; ++i)); do
  for state in "${states[@]}"; do
    # With a baseline, the two builds take turns at going first.
    if [ -n "$baseline" ] && ((i % 2)); then
      run baseline "$state" "$out/baseline.wav" "$baseline" "${extract[@]}" "$out/baseline.wav"
    fi
    run vexlo "$state" "$out/vexlo.wav" "$cli" "${extract[@]}" "$out/vexlo.wav"
    if [ -n "$baseline" ] && ! ((i % 2)); then
      run baseline "$state" "$out/baseline.wav" "$baseline" "${extract[@]}" "$out/baseline.wav"
    fi
    if [ "$with_ffmpeg" = 1 ]; then
      run ffmpeg "$state" "$out/ffmpeg.wav" ffmpeg -y -hide_banner -loglevel error -nostdin \
        -i "$input" -vn -c:a copy "$out/ffmpeg.wav"
    fi
    if [ "$state" = warm ]; then
      run floor warm "$out/floor.raw" sh -c "head -c $audio_bytes \"\$1\" > \"\$2\"" floor "$input" \
        "$out/floor.raw"
    else
      run cat cold /dev/null sh -c 'cat "$1" > /dev/null' cat "$input"
      run catfile cold "$out/cat.raw" sh -c 'cat "$1" > "$2"' cat "$input" "$out/cat.raw"
    fi
  done
done

# The same samples in both WAVE files (their headers may differ).
if [ "$with_ffmpeg" = 1 ] &&
  ! cmp -s <(tail -c "$audio_bytes" "$out/vexlo.wav") <(tail -c "$audio_bytes" "$out/ffmpeg.wav"); then
  echo "vexlo-extract and ffmpeg wrote different samples" >&2
  exit 1
fi
[ "$(stat -c %s "$out/vexlo.wav")" -eq $((audio_bytes + 44)) ] || {
  echo "vexlo.wav is not 44 + $audio_bytes bytes" >&2
  exit 1
}
rm -f "$out"/*.wav "$out"/*.raw

cores=$(nproc)
printf '%s\n' "${results[@]}" | awk -v reps="$reps" -v audio="$audio_bytes" \
  -v threads=$((cores < 8 ? cores : 8)) '
  { key = $1 " " $2; t[key, ++n[key]] = $3; if ($4 > rss[key]) rss[key] = $4
    if (!(key in lo) || $3 < lo[key]) lo[key] = $3
    if ($3 > hi[key]) hi[key] = $3 }
  function median(key,   k, j, m, tmp, v) {
    m = n[key]
    for (k = 1; k <= m; ++k) v[k] = t[key, k]
    for (k = 1; k <= m; ++k) for (j = k + 1; j <= m; ++j) if (v[j] < v[k]) { tmp = v[k]; v[k] = v[j]; v[j] = tmp }
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  function ratio(a, b) { return (b > 0) ? a / b : 0 }
  function check(label, value, goal, atLeast) {
    printf "%-26s %5.2fx (goal %s %.2fx) %s\n", label, value, atLeast ? ">=" : "<=", goal,
           (atLeast ? value >= goal : value <= goal) ? "ok" : "MISSED"
  }
  END {
    split("vexlo baseline ffmpeg floor cat catfile", names, " ")
    split("warm cold", states, " ")
    printf "%-14s %10s %13s %12s   (median of %d runs)\n", "", "seconds", "min-max", "peak RSS MB", reps
    for (s = 1; s <= 2; ++s) for (k = 1; k <= 6; ++k) {
      key = names[k] " " states[s]
      if (!(key in n)) continue
      med[key] = median(key)
      printf "%-14s %10.2f %6.2f-%-6.2f %12.1f\n", key, med[key], lo[key], hi[key], rss[key] / 1024
    }
    audioMb = audio / 1048576
    memoryLimit = 64 + 16 * threads
    if ("vexlo warm" in med) {
      if ("ffmpeg warm" in med)
        check("warm: ffmpeg / vexlo", ratio(med["ffmpeg warm"], med["vexlo warm"]), 2.0, 1)
      check("warm: vexlo / floor", ratio(med["vexlo warm"], med["floor warm"]), 1.25, 0)
    }
    if ("vexlo cold" in med) {
      if ("ffmpeg cold" in med)
        check("cold: ffmpeg / vexlo", ratio(med["ffmpeg cold"], med["vexlo cold"]), 1.3, 1)
      check("cold: vexlo / cat", ratio(med["vexlo cold"], med["cat cold"]), 1.15, 0)
      check("cold: vexlo / cat to a file", ratio(med["vexlo cold"], med["catfile cold"]), 1.15, 0)
    }
    if ("baseline warm" in med) {
      printf "%-26s %5.2fx warm", "baseline / vexlo", ratio(med["baseline warm"], med["vexlo warm"])
      if ("baseline cold" in med) printf ", %.2fx cold", ratio(med["baseline cold"], med["vexlo cold"])
      printf "\n"
    }
    peak = rss["vexlo warm"]; if (rss["vexlo cold"] > peak) peak = rss["vexlo cold"]
    printf "vexlo peak RSS: %.1f MB for %.1f MB of audio (goal <= 64 MB + 16 MB x %d threads = %.1f MB) %s\n",
           peak / 1024, audioMb, threads, memoryLimit, (peak / 1024 <= memoryLimit) ? "ok" : "MISSED"
  }'

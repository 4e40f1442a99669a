#!/usr/bin/env bash
# A folder of 100 clips of 30 s (MP3 128 kbit/s stereo 44100 Hz beside
# 25 fps video, as a camera or a download would give them) extracted to 16-bit
# stereo 44100 Hz WAVE files: `vexlo-extract -j N -d DIR clips/*.avi` against
# the ffmpeg command line run N at a time by xargs, for N = 1 and N = cores
# (or the values in JOBS, e.g. JOBS="1 6").
# Each figure is the median of RUNS runs (default 3); wall time and the peak
# memory of the whole run, and the ratios. The clips are made once in
# ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/cli-clips-100x30s/.
#
# usage: bench/bench-cli-batch.sh [BUILD_DIR]   (default: build)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
extract="$build/cli/vexlo-extract"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench"
clips="$cache/cli-clips-100x30s"
runs="${RUNS:-3}"
cores="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[[ -x "$extract" ]] || { echo "no $extract; build the cli target first" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 2; }

if [[ ! -d "$clips" ]]; then
    echo "making $clips (once)..." >&2
    partial="$cache/.cli-clips-100x30s.$$"
    mkdir -p "$partial"
    seq -w 1 100 | xargs -P 4 -I{} ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc=size=160x120:rate=25:duration=30" \
        -f lavfi -i "aevalsrc=0.3*sin(2*PI*(200+{}*7)*t)|0.3*sin(2*PI*(300+{}*5)*t):s=44100:d=30" \
        -map 0:v -map 1:a -c:v mpeg4 -q:v 10 -c:a libmp3lame -b:a 128k "$partial/clip-{}.avi"
    mv "$partial" "$clips"
fi

# Runs a command under GNU time; prints "seconds kilobytes".
measure() {
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/stderr.log" || {
        echo "failed: $*" >&2; cat "$work/stderr.log" >&2; exit 1; }
    local wall rss
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")"
    rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")"
    awk -v w="$wall" -v r="$rss" 'BEGIN { n = split(w, p, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f %d\n", s, r }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

run_ours() {
    rm -rf "$work/ours" && mkdir "$work/ours"
    measure "$extract" -q -j "$1" -d "$work/ours" "$clips"/*.avi
}

run_ffmpeg() {
    rm -rf "$work/theirs" && mkdir "$work/theirs"
    # GNU time sees xargs and every ffmpeg it starts; the peak is the largest
    # single process, as for ours.
    measure bash -c "ls '$clips'/*.avi | xargs -P $1 -I{} sh -c \
        'ffmpeg -hide_banner -loglevel error -nostdin -y -i \"{}\" -map 0:a:0 -ac 2 -ar 44100 \
         -c:a pcm_s16le \"$work/theirs/\$(basename \"{}\" .avi).wav\"'"
}

echo "100 clips of 30 s (MP3 + video) to 16-bit stereo 44100 Hz; median of $runs runs; $cores cores"
printf '%-6s %12s %12s %8s %14s %14s\n' jobs "vexlo s" "ffmpeg s" ratio "vexlo peak MB" "ffmpeg peak MB"
for jobs in ${JOBS:-1 $cores}; do
    ours_t=() ours_m=() theirs_t=() theirs_m=()
    for ((i = 0; i < runs; i++)); do
        read -r t m < <(run_ours "$jobs"); ours_t+=("$t"); ours_m+=("$m")
        read -r t m < <(run_ffmpeg "$jobs"); theirs_t+=("$t"); theirs_m+=("$m")
    done
    ot="$(printf '%s\n' "${ours_t[@]}" | median)"; om="$(printf '%s\n' "${ours_m[@]}" | median)"
    tt="$(printf '%s\n' "${theirs_t[@]}" | median)"; tm="$(printf '%s\n' "${theirs_m[@]}" | median)"
    printf '%-6s %12s %12s %8.2f %14d %14d\n' "$jobs" "$ot" "$tt" "$(awk -v a="$ot" -v b="$tt" 'BEGIN{print a/b}')" \
        "$((om / 1024))" "$((tm / 1024))"
done
# The outputs agree in length with ffmpeg's (MP3 decoders differ in the last bits).
ours_bytes="$(du -cb "$work/ours"/*.wav | tail -1 | cut -f1)"
theirs_bytes="$(du -cb "$work/theirs"/*.wav | tail -1 | cut -f1)"
echo "output bytes: vexlo $ours_bytes, ffmpeg $theirs_bytes ($(ls "$work/ours" | wc -l) and $(ls "$work/theirs" | wc -l) files)"

#!/usr/bin/env bash
# Times vexlo-extract against the ffmpeg command line on conversions of
# feature-length audio in AVI files, to 2 channels, 16 bits, 48000 Hz and
# 44100 Hz, once on all cores and once with both programs held to two cores
# (taskset -c 0,1). Prints median wall times, peak resident memory (GNU time
# %M), the ratios, and peak memory against the output's size; then checks the
# content of the film's result against ffmpeg's own downmix.
#
# The inputs are made once and kept in ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/:
#   film-2h-ac3-5.1-448k.avi      two hours of AC-3 5.1 at 448 kbit/s, 48000 Hz,
#                                 beside a tiny video stream
#   dts-1h-5.1-48000.avi          one hour of DTS 5.1, 48000 Hz
#   mp3vbr-2h-stereo-44100.avi    two hours of VBR MP3, stereo, 44100 Hz
#   pcm-1000hz-mono.avi           1000 s of 16-bit mono PCM at 1000 Hz (2 MB)
# One minute of each is encoded and then repeated by a stream copy (DTS by way
# of an AVI minute: looping a raw DTS file repeats its packets many times over).
#
# usage: bench/bench-convert.sh [BUILD_DIR]        (default: build)
#   VEXLO_BENCH_REPS   timed runs of each command (default 3); medians are shown
#   VEXLO_BENCH_ONLY   a word that the inputs to run must contain (default: all)
#   VEXLO_BENCH_MAKE_ONLY=1   make the inputs and stop
#   VEXLO_BENCH_CORES  "all", "2" or "all 2" (default)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
extract="$build/cli/vexlo-extract"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench"
reps="${VEXLO_BENCH_REPS:-3}"
only="${VEXLO_BENCH_ONLY:-}"
cores_list="${VEXLO_BENCH_CORES:-all 2}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-convert.XXXXXX")"
trap 'rm -rf "$work"' EXIT

[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (GNU time) is needed: scripts/install-deps.sh" >&2; exit 2; }
mkdir -p "$cache"

film="$cache/film-2h-ac3-5.1-448k.avi"
dts="$cache/dts-1h-5.1-48000.avi"
mp3="$cache/mp3vbr-2h-stereo-44100.avi"
pcm1k="$cache/pcm-1000hz-mono.avi"

# A minute of music-like sound: two swept tones a channel with noise, so that
# the encoders have real work to do; 5.1 gets distinct centre, LFE and
# surround channels.
make_minute() {
    local out="$1" channels="$2" rate="$3"
    local l="0.2*sin(2*PI*(330+110*sin(t/7))*t)+0.05*sin(2*PI*(2500+800*sin(t/3))*t)"
    local r="0.2*sin(2*PI*(440+90*sin(t/5))*t)+0.05*sin(2*PI*3100*t)"
    local noise="0.02*(2*random(0)-1)"
    local exprs="$l+$noise|$r+$noise" layout=stereo
    if [[ "$channels" == 6 ]]; then
        exprs="$l+$noise|$r+$noise|0.1*sin(2*PI*550*t)|0.2*sin(2*PI*60*t)|0.7*($r)|0.7*($l)"
        layout=5.1
    fi
    ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "aevalsrc=$exprs:s=$rate:d=60:c=$layout" -c:a pcm_f32le "$out"
}

# make_looped OUT MINUTES RAW_EXT CHANNELS RATE VIDEO ENCODER_ARGS...: encodes a
# minute, then repeats it MINUTES times into an AVI file by stream copy.
make_looped() {
    local out="$1" minutes="$2" ext="$3" channels="$4" rate="$5" video="$6"; shift 6
    [[ -s "$out" ]] && return
    echo "making $out (once)..." >&2
    make_minute "$work/minute.wav" "$channels" "$rate"
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/minute.wav" "$@" "$work/minute.$ext"
    local seconds=$((minutes * 60))
    local tmp="$out.partial.$$.avi"
    if [[ "$video" == yes ]]; then
        ffmpeg -hide_banner -loglevel error -nostdin -y \
            -f lavfi -i "color=c=gray:s=32x32:r=2:d=$seconds" \
            -stream_loop $((minutes - 1)) -i "$work/minute.$ext" \
            -map 0:v -map 1:a -c:v mpeg4 -q:v 31 -c:a copy -t "$seconds" "$tmp"
    else
        ffmpeg -hide_banner -loglevel error -nostdin -y \
            -stream_loop $((minutes - 1)) -i "$work/minute.$ext" -c:a copy "$tmp"
    fi
    rm -f "$work/minute.wav" "$work/minute.$ext"
    mv "$tmp" "$out"
}

make_looped "$film" 120 ac3 6 48000 yes -c:a ac3 -b:a 448k
make_looped "$dts" 60 avi 6 48000 no -c:a dca -strict -2
make_looped "$mp3" 120 mp3 2 44100 no -c:a libmp3lame -q:a 4
if [[ ! -s "$pcm1k" ]]; then
    echo "making $pcm1k (once)..." >&2
    ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "aevalsrc=0.3*sin(2*PI*(110+40*sin(t/7))*t)+0.2*sin(2*PI*330*t):s=1000:d=1000" \
        -c:a pcm_s16le "$pcm1k.partial.$$.avi"
    mv "$pcm1k.partial.$$.avi" "$pcm1k"
fi
[[ "${VEXLO_BENCH_MAKE_ONLY:-}" == 1 ]] && exit 0
[[ -x "$extract" ]] || { echo "no $extract; build the cli target first" >&2; exit 2; }
# A copy of its own, so that a rebuild during the run changes nothing.
cp "$extract" "$work/vexlo-extract"
extract="$work/vexlo-extract"

# measure CORES COMMAND...: one run under GNU time; prints "seconds kilobytes".
measure() {
    local cores="$1"; shift
    local pin=()
    [[ "$cores" == 2 ]] && pin=(taskset -c 0,1)
    local log="$work/time.log"
    if ! /usr/bin/time -f "%e %M" -o "$log" "${pin[@]}" "$@" >/dev/null 2>"$work/stderr.log"; then
        echo "failed: $*" >&2; cat "$work/stderr.log" >&2; return 1
    fi
    cat "$log"
}

# median_of REPS CORES COMMAND...: medians of the wall time and peak memory.
median_of() {
    local n="$1" cores="$2"; shift 2
    local times=() mems=() t m
    for ((i = 0; i < n; i++)); do
        read -r t m < <(measure "$cores" "$@") || return 1
        times+=("$t"); mems+=("$m")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%s ", a[int((NR+1)/2)]}'
    printf '%s\n' "${mems[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

echo "runs per figure: $reps (medians); load when started: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %6s %5s %9s %9s %8s %9s %9s %8s %9s %9s\n' input rate cores ffmpeg_s vexlo_s \
    speedup ffmpeg_MB vexlo_MB output_MB mem_goal_MB mem_ok
for input in "$film" "$dts" "$mp3" "$pcm1k"; do
    [[ -n "$only" && "$input" != *"$only"* ]] && continue
    label="$(basename "$input" .avi | cut -d- -f1)"
    for rate in 48000 44100; do
        for cores in $cores_list; do
            read -r ffmpeg_s ffmpeg_kb < <(median_of "$reps" "$cores" ffmpeg -hide_banner \
                -loglevel error -nostdin -y -i "$input" -vn -ac 2 -ar "$rate" -c:a pcm_s16le \
                "$work/ffmpeg.wav")
            rm -f "$work/ffmpeg.wav"
            read -r vexlo_s vexlo_kb < <(median_of "$reps" "$cores" "$extract" --channels 2 \
                --bits 16 --rate "$rate" "$input" "$work/vexlo.wav")
            output_bytes="$(stat -c %s "$work/vexlo.wav")"
            rm -f "$work/vexlo.wav"
            awk -v l="$label" -v r="$rate" -v c="$cores" -v fs="$ffmpeg_s" -v vs="$vexlo_s" \
                -v fk="$ffmpeg_kb" -v vk="$vexlo_kb" -v ob="$output_bytes" 'BEGIN {
                out = ob / 1048576; goal = 1.05 * out + 64; mem = vk / 1024
                printf "%-8s %6d %5s %9.2f %9.2f %8.2f %9.0f %9.0f %8.0f %9.0f %9s\n", l, r, c,
                    fs, vs, fs / vs, fk / 1024, mem, out, goal, (mem <= goal ? "yes" : "NO") }'
        done
    done
    # An 8-bit request: memory only. Its goal allows for the image of a
    # compressed source as large as the 8-bit result (DTS at 1.5 Mbit/s).
    read -r vexlo_s vexlo_kb < <(median_of 1 all "$extract" --channels 2 --bits 8 \
        --rate 48000 "$input" "$work/vexlo.wav")
    output_bytes="$(stat -c %s "$work/vexlo.wav")"
    rm -f "$work/vexlo.wav"
    awk -v l="$label" -v vs="$vexlo_s" -v vk="$vexlo_kb" -v ob="$output_bytes" 'BEGIN {
        out = ob / 1048576; goal = 2.1 * out + 64; mem = vk / 1024
        printf "%-8s %6s %5s %9s %9.2f %8s %9s %9.0f %8.0f %9.0f %9s\n", l, "8-bit", "all", "-",
            vs, "-", "-", mem, out, goal, (mem <= goal ? "yes" : "NO") }'
done

# The content: the film's result against ffmpeg's own downmix.
if [[ -z "$only" || "$film" == *"$only"* ]]; then
    "$extract" --channels 2 --bits 16 --rate 48000 "$film" "$work/vexlo.wav"
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$film" -vn -ac 2 -ar 48000 \
        -c:a pcm_s16le "$work/ffmpeg.wav"
    /usr/bin/python3 "$repo/bench/wave-compare.py" "$work/vexlo.wav" "$work/ffmpeg.wav" \
        --channels 2 --bits 16 --rate 48000 --seconds 7200
fi

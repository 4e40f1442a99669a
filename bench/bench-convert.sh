#!/usr/bin/env bash
# Times vexlo-extract against the ffmpeg command line on an hour of MP3
# (128 kbit/s, stereo, 44100 Hz) and an hour of AC-3 5.1 (48000 Hz), both in
# AVI files, converting to 16-bit stereo 44100 Hz. Prints wall time and peak
# memory of each and the ratios. The inputs are made once and kept in
# ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/.
#
# usage: bench/bench-convert.sh [BUILD_DIR]   (default: build)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
extract="$build/cli/vexlo-extract"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[[ -x "$extract" ]] || { echo "no $extract; build the cli target first" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 2; }
mkdir -p "$cache"

# An hour of music-like sound: two tones a channel, slowly swept, with noise,
# so that the encoders have real work to do.
make_input() {
    local out="$1" channels="$2" rate="$3"; shift 3
    [[ -s "$out" ]] && return
    echo "making $out (once)..." >&2
    local l="0.2*sin(2*PI*(330+110*sin(t/7))*t)+0.05*sin(2*PI*(2500+800*sin(t/3))*t)"
    local r="0.2*sin(2*PI*(440+90*sin(t/5))*t)+0.05*sin(2*PI*3100*t)"
    local noise="0.02*(2*random(0)-1)"
    local exprs="$l+$noise|$r+$noise" layout=stereo
    if [[ "$channels" == 6 ]]; then
        exprs="$l+$noise|$r+$noise|0.1*sin(2*PI*550*t)|0.2*sin(2*PI*60*t)|0.7*($r)|0.7*($l)"
        layout=5.1
    fi
    # A minute of it, looped sixty times by the encoding run.
    ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "aevalsrc=$exprs:s=$rate:d=60:c=$layout" -c:a pcm_f32le "$work/minute.wav"
    ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop 59 -i "$work/minute.wav" \
        "$@" "$out.partial.avi"
    rm -f "$work/minute.wav"
    mv "$out.partial.avi" "$out"
}

mp3="$cache/hour-mp3-128k-stereo-44100.avi"
ac3="$cache/hour-ac3-5.1-48000.avi"
make_input "$mp3" 2 44100 -c:a libmp3lame -b:a 128k
make_input "$ac3" 6 48000 -c:a ac3 -b:a 448k

# Runs a command under GNU time; prints "seconds kilobytes".
measure() {
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/stderr.log" || {
        echo "failed: $*" >&2; cat "$work/stderr.log" >&2; exit 1; }
    local wall rss
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")"
    rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")"
    # wall is [h:]m:ss.cc
    awk -v w="$wall" -v r="$rss" 'BEGIN { n = split(w, p, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f %d\n", s, r }'
}

printf '%-10s %10s %10s %12s %12s %10s %10s %12s %10s\n' input ffmpeg_s vexlo_s ffmpeg_MB \
    vexlo_MB time_x mem_x output_MB mem/output
for input in "$mp3" "$ac3"; do
    label="$(basename "$input" .avi | cut -d- -f2)"
    read -r ffmpeg_s ffmpeg_kb < <(measure ffmpeg -hide_banner -loglevel error -nostdin -y \
        -i "$input" -vn -ac 2 -ar 44100 -c:a pcm_s16le "$work/ffmpeg.wav")
    rm -f "$work/ffmpeg.wav"
    read -r vexlo_s vexlo_kb < <(measure "$extract" --channels 2 --bits 16 --rate 44100 \
        "$input" "$work/vexlo.wav")
    output_bytes="$(stat -c %s "$work/vexlo.wav")"
    rm -f "$work/vexlo.wav"
    awk -v l="$label" -v fs="$ffmpeg_s" -v vs="$vexlo_s" -v fk="$ffmpeg_kb" -v vk="$vexlo_kb" \
        -v ob="$output_bytes" 'BEGIN {
        printf "%-10s %10.2f %10.2f %12.0f %12.0f %10.2f %10.2f %12.0f %10.2f\n", l, fs, vs,
            fk / 1024, vk / 1024, vs / fs, vk / fk, ob / 1048576, vk * 1024 / ob }'
done

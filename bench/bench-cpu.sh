#!/usr/bin/env bash
# CPU time per hour of audio: vexlo-extract against the ffmpeg command line
# (with its default resampler, and with soxr at precision 28, the peer of
# equal quality: `-af aresample=resampler=soxr:precision=28`) and mplayer
# (fastest on one core, with a resampler of low quality), each held to one
# core (taskset -c CORE, what each job of a batch gets), on an hour of VBR
# MP3 (stereo 44100 Hz), an hour of AC-3 5.1 (448 kbit/s, 48000 Hz) and an
# hour of Vorbis (stereo 44100 Hz), to 2 channels, 16 bits, at 44100 and
# 48000 Hz; then
# vexlo-extract against ffmpeg on two cores (taskset -c CORE,CORE+1), by wall
# time. The runs of the programs are interleaved (one of each in turn), so
# that a change of the machine's load falls on all of them alike; the figures
# are medians of user + system CPU seconds and of wall seconds, with the
# ratios peer / vexlo (above 1: vexlo needs less).
#
# The inputs are cut once, by stream copy, from those of bench-convert.sh and
# kept in ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/:
#   mp3vbr-1h-stereo-44100.avi   the first hour of mp3vbr-2h-stereo-44100.avi
#   ac3-1h-5.1-448k.avi          the first hour of the film's audio, alone
# and the Vorbis hour is encoded once from a wavering tone with noise:
#   vorbis-1h-stereo-44100.avi   libvorbis at quality 4
#
# usage: bench/bench-cpu.sh [BUILD_DIR]        (default: build)
#   VEXLO_BENCH_REPS   runs of each command (default 5); medians are shown
#   VEXLO_BENCH_CORE   the core of the one-core runs (default 0)
#   VEXLO_BENCH_ONLY   a word that the requests to run must contain (mp3, ac3, vorbis)
#   VEXLO_BENCH_TWO    0: leave out the runs on two cores (default 1)
#   VEXLO_BENCH_BASELINE  another vexlo-extract (an older commit, say), run on
#                         one core in the same rounds: its CPU time and base/vexlo
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
extract="$build/cli/vexlo-extract"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench"
reps="${VEXLO_BENCH_REPS:-5}"
core="${VEXLO_BENCH_CORE:-0}"
only="${VEXLO_BENCH_ONLY:-}"
two="${VEXLO_BENCH_TWO:-1}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-cpu.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for tool in /usr/bin/time mplayer ffmpeg taskset; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (apt install time mplayer)" >&2; exit 2; }
done
[[ -x "$extract" ]] || { echo "no $extract; build the cli target first" >&2; exit 2; }
cp "$extract" "$work/vexlo-extract"  # a rebuild during the run changes nothing
extract="$work/vexlo-extract"
baseline="${VEXLO_BENCH_BASELINE:-}"
if [[ -n "$baseline" ]]; then
    [[ -x "$baseline" ]] || { echo "VEXLO_BENCH_BASELINE=$baseline is no program" >&2; exit 2; }
    cp "$baseline" "$work/baseline-extract"
    baseline="$work/baseline-extract"
fi

mp3="$cache/mp3vbr-1h-stereo-44100.avi"
ac3="$cache/ac3-1h-5.1-448k.avi"
vorbis="$cache/vorbis-1h-stereo-44100.avi"
# cut_hour OUT FROM: the first hour of FROM's audio, made once under a temporary name.
cut_hour() {
    local out="$1" from="$2"
    [[ -s "$out" ]] && return
    echo "making $out (once)..." >&2
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$from" -map 0:a -t 3600 -c copy \
        "$out.partial.$$.avi"
    mv "$out.partial.$$.avi" "$out"
}
[[ -s "$cache/mp3vbr-2h-stereo-44100.avi" && -s "$cache/film-2h-ac3-5.1-448k.avi" ]] ||
    VEXLO_BENCH_MAKE_ONLY=1 "$repo/bench/bench-convert.sh" "$build"
cut_hour "$mp3" "$cache/mp3vbr-2h-stereo-44100.avi"
cut_hour "$ac3" "$cache/film-2h-ac3-5.1-448k.avi"
if [[ ! -s "$vorbis" ]]; then
    echo "making $vorbis (once)..." >&2
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
        -i "aevalsrc=0.3*sin(2*PI*(300+40*sin(t))*t)+0.05*random(0):s=44100:d=3600" \
        -ac 2 -c:a libvorbis -q:a 4 "$vorbis.partial.$$.avi"
    mv "$vorbis.partial.$$.avi" "$vorbis"
fi

# run PIN PROGRAM INPUT RATE: one conversion to 2/16/RATE; prints "wall cpu".
run() {
    local pin="$1" program="$2" input="$3" rate="$4" out="$work/out.wav"
    local log="$work/time.log"
    local cmd
    case "$program" in
        vexlo) cmd=("$extract" --channels 2 --bits 16 --rate "$rate" "$input" "$out") ;;
        baseline) cmd=("$baseline" --channels 2 --bits 16 --rate "$rate" "$input" "$out") ;;
        ffmpeg) cmd=(ffmpeg -hide_banner -loglevel error -nostdin -y -i "$input" -vn -ac 2
                     -ar "$rate" -c:a pcm_s16le "$out") ;;
        ffsoxr) cmd=(ffmpeg -hide_banner -loglevel error -nostdin -y -i "$input" -vn -ac 2
                     -af aresample=resampler=soxr:precision=28 -ar "$rate" -c:a pcm_s16le "$out") ;;
        mplayer) cmd=(mplayer -really-quiet -noconsolecontrols -vo null -vc null
                      -ao "pcm:fast:file=$out" -channels 2 -srate "$rate" -format s16le "$input") ;;
    esac
    rm -f "$out"
    if ! /usr/bin/time -f "%e %U %S" -o "$log" taskset -c "$pin" "${cmd[@]}" \
        >/dev/null 2>"$work/stderr.log"; then
        echo "failed: ${cmd[*]}" >&2; cat "$work/stderr.log" >&2; return 1
    fi
    rm -f "$out"
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$log"
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "runs per figure: $reps (medians, interleaved); one core: $core; two cores: $core,$((core + 1))"
echo "load when started: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %6s | %9s %9s %9s %9s | %8s %8s %8s | %8s %8s %8s\n' input rate vexlo_cpu \
    ffmpeg_cpu ffsoxr_cpu mplay_cpu ff/vexlo fs/vexlo mp/vexlo vexlo2_s ffmpeg2_s ff/vexlo
for request in "mp3 44100" "mp3 48000" "ac3 48000" "ac3 44100" "vorbis 44100" "vorbis 48000"; do
    [[ -n "$only" && "$request" != *"$only"* ]] && continue
    read -r name rate <<<"$request"
    input="$mp3"; [[ "$name" == ac3 ]] && input="$ac3"; [[ "$name" == vorbis ]] && input="$vorbis"
    : >"$work/vexlo.1" >"$work/ffmpeg.1" >"$work/ffsoxr.1" >"$work/mplayer.1" >"$work/vexlo.2" \
        >"$work/ffmpeg.2" >"$work/baseline.1"
    programs=(vexlo ffmpeg ffsoxr mplayer)
    [[ -n "$baseline" ]] && programs+=(baseline)
    for ((i = 0; i < reps; i++)); do
        for program in "${programs[@]}"; do
            run "$core" "$program" "$input" "$rate" | cut -d' ' -f2 >>"$work/$program.1"
        done
        [[ "$two" == 0 ]] && { echo 0 >>"$work/vexlo.2"; echo 0 >>"$work/ffmpeg.2"; continue; }
        for program in vexlo ffmpeg; do
            run "$core,$((core + 1))" "$program" "$input" "$rate" | cut -d' ' -f1 >>"$work/$program.2"
        done
    done
    v1=$(median <"$work/vexlo.1"); f1=$(median <"$work/ffmpeg.1"); s1=$(median <"$work/ffsoxr.1")
    m1=$(median <"$work/mplayer.1")
    v2=$(median <"$work/vexlo.2"); f2=$(median <"$work/ffmpeg.2")
    [[ -n "$baseline" ]] && b1=$(median <"$work/baseline.1") &&
        awk -v n="$name" -v r="$rate" -v b1="$b1" -v v1="$v1" \
            'BEGIN { printf "%-12s %6d | baseline %.2f s, base/vexlo %.2f\n", n, r, b1, b1 / v1 }'
    awk -v n="$name" -v r="$rate" -v v1="$v1" -v f1="$f1" -v s1="$s1" -v m1="$m1" -v v2="$v2" \
        -v f2="$f2" 'BEGIN { printf "%-12s %6d | %9.2f %9.2f %9.2f %9.2f | %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f\n",
                 n, r, v1, f1, s1, m1, f1 / v1, s1 / v1, m1 / v1, v2, f2, (v2 > 0 ? f2 / v2 : 0) }'
done
echo "load when done: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# The command-line tool at scale, against the ffmpeg command line in the same
# run: peak memory and wall time of whole-film conversions and of a result
# beyond 4 GiB (RF64), the time to the first byte on a pipe, and a batch of
# 15 films at the default -j against ffmpeg run 15 at a time. The goals are
# printed beside the figures (memory: 64 MB + 16 MB per thread, the threads
# being the cores the tool may use, at most 8).
#
# The inputs are made once and kept in ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/:
#   film-2h-ac3-5.1-448k.avi        bench/bench-convert.sh makes it
#   pcm-1h-48k-stereo-rawvideo.avi  bench/bench-pcm-extract.sh makes it (3.6 GB)
#   alaw-7h-stereo-48000.avi        seven hours of A-law stereo at 48 kHz (2.4 GB
#                                   of audio, an OpenDML file), made here
# The PCM copy's warm and cold figures are bench/bench-pcm-extract.sh's.
#
# usage: bench/bench-stream.sh [BUILD_DIR]          (default: build)
#   VEXLO_BENCH_REPS      timed runs of each command (default 3); medians are shown
#   VEXLO_BENCH_BASELINE  another vexlo-extract (an older commit) measured in the same runs
#                         (in the batch too: a third batch in every round)
#   VEXLO_BENCH_ENGINE    a vexlo-engine-extract (the dialog's engine) measured too
#   VEXLO_BENCH_SKIP      words of the parts to skip: "convert rf64 firstbyte batch"
#   VEXLO_BENCH_BATCH_FILM  the batch's film (default the two-hour AC-3 one)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vexlo-bench"
reps="${VEXLO_BENCH_REPS:-3}"
skip="${VEXLO_BENCH_SKIP:-}"
baseline="${VEXLO_BENCH_BASELINE:-}"
engine="${VEXLO_BENCH_ENGINE:-}"
film="$cache/film-2h-ac3-5.1-448k.avi"
pcm="$cache/pcm-1h-48k-stereo-rawvideo.avi"
alaw="$cache/alaw-7h-stereo-48000.avi"
work="$(mktemp -d "$cache/bench-stream.XXXXXX")"  # on the disk, not a tmpfs: GBs of output
trap 'rm -rf "$work"' EXIT

[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (GNU time) is needed: scripts/install-deps.sh" >&2; exit 2; }
[[ -x "$build/cli/vexlo-extract" ]] || { echo "no $build/cli/vexlo-extract: build first" >&2; exit 2; }
# Copies of their own, so that a rebuild during the run changes nothing.
cp "$build/cli/vexlo-extract" "$work/vexlo-extract"
extract="$work/vexlo-extract"
[[ -s "$film" ]] || VEXLO_BENCH_MAKE_ONLY=1 "$repo/bench/bench-convert.sh" "$build"
[[ -s "$pcm" ]] || VEXLO_BENCH_MAKE_ONLY=1 VEXLO_BUILD_DIR="$build" "$repo/bench/bench-pcm-extract.sh"
if [[ "$skip" != *rf64* && ! -s "$alaw" ]]; then
    echo "making $alaw (once)..." >&2
    partial="$(mktemp "$alaw.XXXXXX.partial")"
    ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=25200" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=25200" \
        -filter_complex "[0:a][1:a]amerge=inputs=2" -c:a pcm_alaw -f avi "$partial"
    chmod 644 "$partial"
    mv "$partial" "$alaw"
fi

cores="$(nproc)"
threads=$((cores < 8 ? cores : 8))
goal_mb=$((64 + 16 * threads))
echo "cores $cores (threads $threads, memory goal $goal_mb MB); runs per figure: $reps (medians);" \
    "load when started: $(cut -d' ' -f1-3 /proc/loadavg)"

# measure OUTPUT COMMAND...: one run under GNU time; prints "seconds kilobytes".
measure() {
    local output="$1"; shift
    rm -f "$output"
    if ! /usr/bin/time -f "%e %M" -o "$work/time.log" "$@" >/dev/null 2>"$work/stderr.log"; then
        echo "failed: $*" >&2; cat "$work/stderr.log" >&2; return 1
    fi
    cat "$work/time.log"
}

# median_of OUTPUT COMMAND...: the medians of REPS runs, "seconds kilobytes".
median_of() {
    local times=() mems=() t m
    for ((i = 0; i < reps; i++)); do
        read -r t m < <(measure "$@") || return 1
        times+=("$t"); mems+=("$m")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%s ", a[int((NR+1)/2)]}'
    printf '%s\n' "${mems[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# row LABEL SECONDS KB REFERENCE_SECONDS: one line of figures with the ratio to ffmpeg.
row() {
    awk -v l="$1" -v s="$2" -v k="$3" -v f="$4" -v g="$goal_mb" 'BEGIN {
        printf "  %-34s %8.2f s %8.0f MB  ffmpeg/this %5.2fx  memory %s\n", l, s, k / 1024,
            (s > 0 ? f / s : 0), (k / 1024 <= g ? "ok" : "over the goal") }'
}

# compare LABEL INPUT RATE: ffmpeg, the tool (and the baseline, the engine) on one request.
compare() {
    local label="$1" input="$2" rate="$3" fs fk vs vk
    echo "$label -> 2/16/$rate"
    read -r fs fk < <(median_of "$work/ffmpeg.wav" ffmpeg -hide_banner -loglevel error -nostdin \
        -y -i "$input" -vn -ac 2 -ar "$rate" -c:a pcm_s16le -rf64 auto "$work/ffmpeg.wav")
    row "ffmpeg" "$fs" "$fk" "$fs"
    read -r vs vk < <(median_of "$work/vexlo.wav" "$extract" -c 2 -b 16 -r "$rate" "$input" \
        "$work/vexlo.wav")
    row "vexlo-extract" "$vs" "$vk" "$fs"
    if [[ -n "$baseline" ]]; then
        if read -r bs bk < <(median_of "$work/baseline.wav" "$baseline" -c 2 -b 16 -r "$rate" \
            "$input" "$work/baseline.wav" 2>/dev/null) && [[ -n "$bs" ]]; then
            row "baseline vexlo-extract" "$bs" "$bk" "$fs"
        else
            echo "  baseline vexlo-extract: failed ($(head -c 160 "$work/stderr.log"))"
        fi
    fi
    if [[ -n "$engine" ]]; then
        if read -r es ek < <(median_of "$work/engine.wav" "$engine" "$input" "$work/engine.wav" 2 \
            16 "$rate" 2>/dev/null) && [[ -n "$es" ]]; then
            row "the dialog's engine" "$es" "$ek" "$fs"
        else
            echo "  the dialog's engine: failed ($(head -c 160 "$work/stderr.log"))"
        fi
        if [[ -s "$work/engine.wav" ]]; then
            cmp -s "$work/engine.wav" "$work/vexlo.wav" && echo "  engine and tool: the same bytes" \
                || echo "  engine and tool: DIFFERENT BYTES"
        fi
    fi
    rm -f "$work"/*.wav
}

if [[ "$skip" != *convert* ]]; then
    compare "film, AC-3 5.1, 2 h" "$film" 48000
    compare "film, AC-3 5.1, 2 h" "$film" 44100
fi

if [[ "$skip" != *rf64* ]]; then
    compare "A-law stereo 48 kHz, 7 h (RF64)" "$alaw" 48000
fi

if [[ "$skip" != *firstbyte* ]]; then
    echo "first byte on a pipe, seconds from the start (median of $reps)"
    for input in "$film" "$pcm" "$alaw"; do
        [[ -s "$input" ]] || { echo "  (no $input)"; continue; }
        for program in vexlo ffmpeg; do
            cmd=("$extract" -c 2 -b 16 -r 48000 "$input" -)
            [[ "$program" == ffmpeg ]] && cmd=(ffmpeg -hide_banner -loglevel error -nostdin -i \
                "$input" -vn -ac 2 -ar 48000 -c:a pcm_s16le -f wav -)
            for ((i = 0; i < reps; i++)); do
                python3 -c 'import subprocess, sys, time
t = time.monotonic()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
p.stdout.read(1)
print(time.monotonic() - t)
p.kill(); p.wait()' "${cmd[@]}"
            done | sort -g | awk -v l="$(basename "$input")" -v p="$program" \
                '{a[NR]=$1} END {printf "  %-34s %-7s %6.3f s %s\n", l, p, a[int((NR+1)/2)],
                  (p == "vexlo" ? (a[int((NR+1)/2)] <= 0.5 ? "(goal 0.5 s: ok)" : "(goal 0.5 s: MISSED)") : "")}'
        done
    done
fi

if [[ "$skip" != *batch* ]]; then
    batch_film="${VEXLO_BENCH_BATCH_FILM:-$film}"
    echo "batch: 15 films ($(basename "$batch_film")) -> 2/16/48000, default -j against ffmpeg" \
        "15 at a time, $reps interleaved rounds (wall s, CPU s per film = user + system / 15)"
    mkdir -p "$work/in" "$work/out"
    for i in $(seq -w 1 15); do ln -s "$batch_film" "$work/in/film$i.avi"; done
    batch_rows=()
    base_rows=()
    for ((round = 1; round <= reps; ++round)); do
        rm -f "$work"/out/*
        /usr/bin/time -f "%e %U %S %M" -o "$work/time.log" "$extract" -q -c 2 -b 16 -r 48000 \
            -d "$work/out" "$work"/in/*.avi
        read -r vs vu vy vk < "$work/time.log"
        rm -f "$work"/out/*
        # GNU time over xargs counts the CPU of every ffmpeg it waited for.
        /usr/bin/time -f "%e %U %S %M" -o "$work/time.log" bash -c 'printf "%s\n" "$1"/in/*.avi |
            xargs -P 15 -I{} sh -c '"'"'ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1" -vn \
                -ac 2 -ar 48000 -c:a pcm_s16le "$2/$(basename "$1" .avi).wav"'"'"' sh {} "$1/out"' \
            sh "$work"
        read -r fs fu fy fk < "$work/time.log"
        rm -f "$work"/out/*
        if [[ -n "$baseline" ]]; then
            /usr/bin/time -f "%e %U %S %M" -o "$work/time.log" "$baseline" -q -c 2 -b 16 \
                -r 48000 -d "$work/out" "$work"/in/*.avi
            read -r bs bu by bk < "$work/time.log"
            rm -f "$work"/out/*
            base_rows+=("$(awk -v s="$bs" -v u="$bu" -v y="$by" -v vs="$vs" \
                'BEGIN { printf "%.2f %.2f %.3f", s, (u + y) / 15, s / vs }')")
        fi
        row="$(awk -v vs="$vs" -v vc="$(awk -v u="$vu" -v y="$vy" 'BEGIN {print u + y}')" \
            -v fs="$fs" -v fc="$(awk -v u="$fu" -v y="$fy" 'BEGIN {print u + y}')" \
            'BEGIN { printf "%.2f %.2f %.2f %.2f", vs, vc / 15, fs, fc / 15 }')"
        batch_rows+=("$row $vk")
        read -r a b c d <<< "$row"
        printf '  round %d: vexlo %6.2f s (%.2f s CPU a film)   ffmpeg %6.2f s (%.2f s CPU a film)   load %s\n' \
            "$round" "$a" "$b" "$c" "$d" "$(cut -d' ' -f1 /proc/loadavg)"
        if [[ -n "$baseline" ]]; then
            printf '  round %d: baseline %6.2f s (%.2f s CPU a film)\n' "$round" \
                $(cut -d' ' -f1-2 <<<"${base_rows[-1]}")
        fi
    done
    printf '%s\n' "${batch_rows[@]}" | awk -v g="$goal_mb" '
        function median(col,   k, j, tmp, v) {
            for (k = 1; k <= NR; ++k) v[k] = cell[k, col]
            for (k = 1; k <= NR; ++k) for (j = k + 1; j <= NR; ++j) if (v[j] < v[k]) { tmp = v[k]; v[k] = v[j]; v[j] = tmp }
            return (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        }
        { for (c = 1; c <= 5; ++c) cell[NR, c] = $c; if ($5 > peak) peak = $5 }
        END {
            vs = median(1); vc = median(2); fs = median(3); fc = median(4)
            printf "  vexlo-extract -d: %.2f s, %.2f s CPU a film, peak %.0f MB (goal 15 x %d MB = %d MB: %s)\n",
                vs, vc, peak / 1024, g, 15 * g, (peak / 1024 <= 15 * g ? "ok" : "MISSED")
            printf "  ffmpeg x15:       %.2f s, %.2f s CPU a film\n", fs, fc
            printf "  vexlo/ffmpeg %.2fx wall (goal <= 0.8: %s), %.2fx CPU a film (medians)\n", vs / fs,
                (vs <= 0.8 * fs ? "ok" : "MISSED"), vc / fc }'
    if [[ -n "$baseline" ]]; then
        printf '%s\n' "${base_rows[@]}" | awk '{ s[NR] = $1; c[NR] = $2; r[NR] = $3 }
            function median(a,   k, j, tmp) {
                for (k = 1; k <= NR; ++k) for (j = k + 1; j <= NR; ++j) if (a[j] < a[k]) { tmp = a[k]; a[k] = a[j]; a[j] = tmp }
                return (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
            }
            END { printf "  baseline -d:      %.2f s, %.2f s CPU a film; baseline/vexlo %.3fx wall (median of the rounds)\n",
                      median(s), median(c), median(r) }'
    fi
fi
echo "load when done: $(cut -d' ' -f1-3 /proc/loadavg)"

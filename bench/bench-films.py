#!/usr/bin/python3
"""Films of other containers against the ffmpeg command line: two hours of
AC-3 5.1 and of E-AC-3 5.1 in Matroska, of AAC-LC stereo and AAC 5.1 in
MP4, and the AC-3 film's audio in an MPEG transport and a program stream,
each to 2 channels, 16 bits, 48000 Hz. For each: the wall time on all
cores and on one (taskset -c 0), the CPU time, the peak resident memory (GNU
time %M), the ratios against ffmpeg (wall and CPU), the load average, and
the time until the first byte of the WAVE file arrives on a pipe. Vexlo and
ffmpeg run in turns (vexlo, ffmpeg, vexlo, ...), so that a change of the
machine's load falls on both.

usage: bench/bench-films.py [BUILD_DIR]      (default: build)
  VEXLO_BENCH_REPS   timed runs of each command (default 3); medians are shown
  VEXLO_BENCH_ONLY   a word the inputs to run must contain (default: all)
  VEXLO_BENCH_CORE   the core of the one-core runs (default 0)
  VEXLO_BENCH_CORES  "1" runs only on one core, "all" only on all (default: both)
The inputs are made once in ${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/ (one
minute encoded, then repeated by a stream copy; the TS and PS films from the
AC-3 Matroska film, audio copied), under a temporary name and renamed into
place.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build"
TOOL = BUILD / "cli" / "vexlo-extract"
CACHE = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) \
    / "vexlo-bench"
REPS = int(os.environ.get("VEXLO_BENCH_REPS", "3"))
ONLY = os.environ.get("VEXLO_BENCH_ONLY", "")
CORE = os.environ.get("VEXLO_BENCH_CORE", "0")
CORES = {"1": (1,), "all": ("all",)}.get(os.environ.get("VEXLO_BENCH_CORES", ""), ("all", 1))
FF = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]

# name: (channels, container, encoder options)
FILMS = {
    "film-2h-ac3-5.1.mkv": (6, "matroska", ["-c:a", "ac3", "-b:a", "448k"]),
    "film-2h-eac3-5.1.mkv": (6, "matroska", ["-c:a", "eac3", "-b:a", "384k"]),
    "film-2h-aac-stereo.mp4": (2, "mp4", ["-c:a", "aac", "-b:a", "160k"]),
    "film-2h-aac-5.1.mp4": (6, "mp4", ["-c:a", "aac", "-b:a", "384k"]),
    "film-2h-ac3-5.1.ts": (6, "mpegts", None),
    "film-2h-ac3-5.1.mpg": (6, "mpeg", None),
}
# The films made from another one: name: (source, options). The program
# stream's video is MPEG-2: libavformat takes MPEG-4 video in a program
# stream for an audio track of no channels.
DERIVED = {
    "film-2h-ac3-5.1.ts": ("film-2h-ac3-5.1.mkv", ["-map", "0", "-c", "copy"]),
    "film-2h-ac3-5.1.mpg": ("film-2h-ac3-5.1.mkv", ["-map", "0:v", "-map", "0:a", "-c:v",
                                                    "mpeg2video", "-b:v", "100k", "-c:a",
                                                    "copy"]),
}


def make(name, channels, container, encode):
    target = CACHE / name
    if target.exists():
        return target
    CACHE.mkdir(parents=True, exist_ok=True)
    if name in DERIVED:
        source, options = DERIVED[name]
        source = make(source, *FILMS[source])
        partial = CACHE / (".partial-" + str(os.getpid()) + "-" + name)
        subprocess.run(FF + ["-i", str(source)] + options + ["-f", container, str(partial)],
                       check=True)
        partial.rename(target)
        return target
    left = "0.2*sin(2*PI*(330+110*sin(t/7))*t)+0.02*(2*random(0)-1)"
    right = "0.2*sin(2*PI*(440+90*sin(t/5))*t)+0.02*(2*random(0)-1)"
    exprs, layout = f"{left}|{right}", "stereo"
    if channels == 6:
        exprs = f"{left}|{right}|0.1*sin(2*PI*550*t)|0.2*sin(2*PI*60*t)|0.7*({right})|0.7*({left})"
        layout = "5.1"
    with tempfile.TemporaryDirectory() as work:
        minute = pathlib.Path(work) / ("minute." + ("mkv" if container == "matroska" else "mp4"))
        subprocess.run(FF + ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=60",
                             "-f", "lavfi", "-i", f"aevalsrc={exprs}:s=48000:d=60:c={layout}",
                             "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4"] + encode +
                       [str(minute)], check=True)
        partial = CACHE / (".partial-" + str(os.getpid()) + "-" + name)
        subprocess.run(FF + ["-stream_loop", "119", "-i", str(minute), "-c", "copy",
                             "-f", container, str(partial)], check=True)
        partial.rename(target)
    return target


def run_once(command, cores):
    """Wall seconds, CPU seconds (user + system), peak resident MB of one run."""
    prefix = ["taskset", "-c", CORE] if cores == 1 else []
    with tempfile.NamedTemporaryFile() as report:
        start = time.monotonic()
        subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + prefix +
                       command, check=True, stdout=subprocess.DEVNULL)
        wall = time.monotonic() - start
        user, system, peak = open(report.name).read().split()[-3:]
    return wall, float(user) + float(system), int(peak) / 1024


def timed_in_turns(commands, cores):
    """For each command: median wall seconds, median CPU seconds, peak
    resident MB, over REPS rounds that run the commands in turn."""
    runs = [[] for _ in commands]
    for _ in range(REPS):
        for command, done in zip(commands, runs):
            done.append(run_once(command, cores))
    return [(statistics.median(r[0] for r in done), statistics.median(r[1] for r in done),
             max(r[2] for r in done)) for done in runs]


def first_byte(command):
    """Seconds until the first byte arrives on a pipe (median)."""
    times = []
    for _ in range(REPS):
        start = time.monotonic()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        process.stdout.read(1)
        times.append(time.monotonic() - start)
        process.kill()
        process.wait()
    return statistics.median(times)


def main():
    print(f"vexlo-extract: {TOOL}; {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    print(f"{'input':24} {'cores':>5} {'vexlo s':>8} {'ffmpeg s':>9} {'ratio':>6} "
          f"{'vexlo cpu':>9} {'ffmpeg cpu':>10} {'cpu ratio':>9} {'vexlo MB':>9} "
          f"{'ffmpeg MB':>9} {'load':>5}")
    for name, (channels, container, encode) in FILMS.items():
        if ONLY and ONLY not in name:
            continue
        film = make(name, channels, container, encode)
        with tempfile.TemporaryDirectory() as work:
            out = pathlib.Path(work) / "out.wav"
            ours = [str(TOOL), "-q", "-f", "-c", "2", "-b", "16", "-r", "48000", str(film),
                    str(out)]
            theirs = FF + ["-i", str(film), "-map", "0:a:0", "-ac", "2", "-ar", "48000",
                           "-c:a", "pcm_s16le", str(out)]
            for cores in CORES:
                load = os.getloadavg()[0]
                (wall, cpu, peak), (ffwall, ffcpu, ffpeak) = timed_in_turns([ours, theirs], cores)
                load = max(load, os.getloadavg()[0])
                print(f"{name:24} {cores:>5} {wall:8.2f} {ffwall:9.2f} {wall / ffwall:6.2f} "
                      f"{cpu:9.2f} {ffcpu:10.2f} {cpu / ffcpu:9.2f} {peak:9.0f} {ffpeak:9.0f} "
                      f"{load:5.1f}", flush=True)
            if "all" not in CORES:
                continue
            pipe = first_byte([str(TOOL), "-q", "-c", "2", "-b", "16", "-r", "48000", str(film),
                               "-"])
            print(f"{name:24} first byte on a pipe: {pipe:.2f} s (load {os.getloadavg()[0]:.1f})",
                  flush=True)


main()

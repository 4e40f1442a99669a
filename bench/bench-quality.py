#!/usr/bin/python3
"""The conversion quality of one or more builds of vexlo-extract, as a table
of SNR figures: one row per class of request (8-bit and 16-bit PCM sources,
mono and stereo, up and down in rate, to 8 and to 16 bits; MP3 and AC-3 5.1
beside them), one column per build, against the ffmpeg command line
resampling with soxr at precision 28 to 32-bit float.

Each figure is the gain-fitted SNR of the worst channel over the middle 60 %
of the track, at the best lag within 5 ms (the measure of wave-compare.py).
Against a float reference, a perfect 16-bit result of a -10 dBFS signal
scores about 88 dB and a perfect 8-bit one about 40 dB; the mean error of an
8-bit result, in steps, shows a bias of its rounding.

The sources (20 s of two swept tones a channel with a little noise, in AVI
files) and the references are made once in
${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/quality/.

usage: bench/bench-quality.py BUILD_DIR [BUILD_DIR ...]
       (each holds cli/vexlo-extract; e.g. a build of main and one of a branch)
  VEXLO_BENCH_ONLY   a word that the rows to run must contain (default: all)
"""
import os
import pathlib
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
# The SNR measure of wave-compare.py, the one the other benchmarks print.
best_snr = runpy.run_path(str(HERE / "wave-compare.py"))["best_snr"]

CACHE = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) \
    / "vexlo-bench" / "quality"
SECONDS = 20

# (source name, channels, rate, ffmpeg audio encoding options)
SOURCES = {
    "u8-stereo-11025": (2, 11025, ["-c:a", "pcm_u8"]),
    "u8-stereo-48000": (2, 48000, ["-c:a", "pcm_u8"]),
    "u8-mono-22050": (1, 22050, ["-c:a", "pcm_u8"]),
    "s16-stereo-44100": (2, 44100, ["-c:a", "pcm_s16le"]),
    "s16-mono-8000": (1, 8000, ["-c:a", "pcm_s16le"]),
    "mp3-stereo-44100": (2, 44100, ["-c:a", "libmp3lame", "-b:a", "192k"]),
    "ac3-5.1-48000": (6, 48000, ["-c:a", "ac3", "-b:a", "448k"]),
}

# (source, channels, bits, rate) of each request
REQUESTS = [
    ("u8-stereo-11025", 1, 16, 44100),
    ("u8-stereo-11025", 2, 16, 44100),
    ("u8-stereo-11025", 1, 8, 44100),
    ("u8-stereo-48000", 1, 16, 22050),
    ("u8-stereo-48000", 2, 16, 22050),
    ("u8-stereo-48000", 1, 8, 22050),
    ("u8-mono-22050", 2, 16, 44100),
    ("u8-mono-22050", 1, 8, 8000),
    ("s16-stereo-44100", 1, 8, 22050),
    ("s16-stereo-44100", 2, 8, 44100),
    ("s16-stereo-44100", 1, 16, 22050),
    ("s16-stereo-44100", 2, 16, 48000),
    ("s16-mono-8000", 1, 16, 44100),
    ("s16-mono-8000", 2, 8, 8000),
    ("mp3-stereo-44100", 2, 8, 22050),
    ("mp3-stereo-44100", 2, 16, 48000),
    ("ac3-5.1-48000", 1, 8, 22050),
    ("ac3-5.1-48000", 2, 16, 44100),
]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args],
                   check=True)


def made_once(path, make):
    """Runs make(temporary path) unless `path` exists, then renames into place."""
    if not path.exists():
        partial = path.with_name(f".{path.name}.{os.getpid()}{path.suffix}")
        make(partial)
        partial.rename(path)
    return path


def source_file(name):
    channels, rate, encode = SOURCES[name]
    tones = [f"0.25*sin(2*PI*({330 + 110 * c}+{80 + 20 * c}*sin(t/{3 + c}))*t)"
             f"+0.05*sin(2*PI*{2500 + 600 * c}*t)+0.01*(2*random({c})-1)" for c in range(channels)]
    layout = {1: "mono", 2: "stereo", 6: "5.1"}[channels]
    src = f"aevalsrc={'|'.join(tones)}:s={rate}:d={SECONDS}:c={layout}"
    return made_once(CACHE / f"{name}.avi",
                     lambda out: ffmpeg("-f", "lavfi", "-i", src, *encode, str(out)))


def reference_file(source, channels, rate):
    def make(out):
        ffmpeg("-i", str(source), "-vn", "-af", "aresample=resampler=soxr:precision=28",
               "-ac", str(channels), "-ar", str(rate), "-c:a", "pcm_f32le", str(out))
    return made_once(CACHE / f"{source.stem}-to-{channels}-{rate}-soxr28.wav", make)


def read_wave(path):
    """Samples of a PCM (u8, s16) or float WAVE file as floats in [-1, 1), frames x channels."""
    data = pathlib.Path(path).read_bytes()
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, position)
        body = data[position + 8:position + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif tag == b"data":
            samples = body
        position += 8 + size + (size & 1)
    _, channels, _, _, _, bits = fmt
    if bits == 32:  # float, as the references are (tagged 3 or extensible)
        x = np.frombuffer(samples, dtype=np.float32).astype(np.float64)
    elif bits == 8:
        x = (np.frombuffer(samples, dtype=np.uint8).astype(np.float64) - 128) / 128
    else:
        x = np.frombuffer(samples, dtype=np.int16).astype(np.float64) / 32768
    return x[:len(x) // channels * channels].reshape(-1, channels)


def snr_db(ours, reference, rate):
    """Worst channel's gain-fitted SNR over the middle 60 %, and the 8-bit mean error."""
    frames = min(len(ours), len(reference))
    first, last = int(frames * 0.2), int(frames * 0.8)
    max_lag = rate // 200
    worst, lag_of_worst = float("inf"), 0
    for channel in range(reference.shape[1]):
        snr, lag = best_snr(reference[first:last, channel], ours[first:last, channel], max_lag)
        if snr < worst:
            worst, lag_of_worst = snr, lag
    # The mean error in 8-bit steps at the lag found (0 for a perfect rounding).
    r = reference[first + max_lag:last - max_lag]
    o = ours[first + max_lag + lag_of_worst:last - max_lag + lag_of_worst]
    bias = float(np.mean(o - r)) * 128
    return worst, bias


def main():
    builds = [pathlib.Path(b).resolve() for b in sys.argv[1:]]
    if not builds:
        print(__doc__)
        return 2
    CACHE.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="vexlo-bench-quality."))
    try:
        extracts = []
        for i, build in enumerate(builds):
            # A copy of its own, so that a rebuild during the run changes nothing.
            copy = work / f"vexlo-extract-{i}"
            shutil.copy(build / "cli" / "vexlo-extract", copy)
            extracts.append(copy)
        heading = f"{'request':36s}" + "".join(f" {b.parent.name + '/' + b.name:>22s}" for b in builds)
        print("SNR in dB of the worst channel against ffmpeg + soxr (precision 28) to float;")
        print("for 8-bit results also the mean error in 8-bit steps (a bias shows here)")
        print(heading)
        only = os.environ.get("VEXLO_BENCH_ONLY", "")
        for name, channels, bits, rate in REQUESTS:
            if only and only not in f"{name} to {channels}/{bits}/{rate}":
                continue
            source = source_file(name)
            reference = read_wave(reference_file(source, channels, rate))
            row = f"{name + ' to ' + f'{channels}/{bits}/{rate}':36s}"
            for i, extract in enumerate(extracts):
                out = work / f"out-{i}.wav"
                subprocess.run([str(extract), "--channels", str(channels), "--bits", str(bits),
                                "--rate", str(rate), str(source), str(out)], check=True,
                               stdout=subprocess.DEVNULL)
                snr, bias = snr_db(read_wave(out), reference, rate)
                cell = f"{snr:6.1f}" + (f" ({bias:+.3f})" if bits == 8 else " " * 9)
                row += f" {cell:>22s}"
                out.unlink()
            print(row, flush=True)
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

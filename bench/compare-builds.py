#!/usr/bin/python3
"""What a change did to the output: two builds of vexlo-extract run on the same
inputs of every class (PCM taken as it is, PCM converted, 8-bit PCM, MP3,
AC-3 5.1, DTS 5.1, IMA ADPCM, A-law, Vorbis, a file cut off mid-chunk and one
cut off inside its index) and the same requests, and for each pair of results: identical bytes, or the sizes, the
header fields that differ and the SNR of the new samples against the old
(gain-fitted, best lag within 5 ms, the measure of wave-compare.py).

usage: bench/compare-builds.py OLD_BUILD_DIR NEW_BUILD_DIR
       (each holds cli/vexlo-extract)
  VEXLO_COMPARE_FILMS=DIR   instead: every film-* file in DIR (the test
       fixtures, e.g. build/fixtures) at 2/16/48000, 1/16/22050 and its own
       format; a film that fails must fail alike in both builds.
The inputs (30 s each) are made once in
${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/compare/. Exits 0; a row that failed in
one build says so.
"""
import os
import pathlib
import runpy
import struct
import subprocess
import sys
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
best_snr = runpy.run_path(str(HERE / "wave-compare.py"))["best_snr"]
CACHE = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) \
    / "vexlo-bench" / "compare"
SECONDS = 30

# name: (channels, rate, ffmpeg audio options)
SOURCES = {
    "pcm-s16-stereo-44100": (2, 44100, ["-c:a", "pcm_s16le"]),
    "pcm-u8-stereo-11025": (2, 11025, ["-c:a", "pcm_u8"]),
    "pcm-s24-stereo-48000": (2, 48000, ["-c:a", "pcm_s24le"]),
    "mp3-stereo-44100": (2, 44100, ["-c:a", "libmp3lame", "-b:a", "192k"]),
    "ac3-5.1-48000": (6, 48000, ["-c:a", "ac3", "-b:a", "448k"]),
    "dts-5.1-48000": (6, 48000, ["-strict", "-2", "-c:a", "dca", "-b:a", "1509k"]),
    "adpcm-ima-mono-22050": (1, 22050, ["-c:a", "adpcm_ima_wav"]),
    "alaw-stereo-8000": (2, 8000, ["-c:a", "pcm_alaw"]),
    "vorbis-stereo-44100": (2, 44100, ["-c:a", "libvorbis"]),
}
REQUESTS = [(2, 16, 44100), (2, 16, 48000), (1, 16, 22050), (2, 8, 44100), (1, 8, 8000)]


def make(name, channels, rate, options):
    path = CACHE / (name + ".avi")
    if path.exists():
        return path
    CACHE.mkdir(parents=True, exist_ok=True)
    part = path.with_suffix(".part.avi")
    tones = "sine=frequency=440:sample_rate=%d:duration=%d" % (rate, SECONDS)
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin",
                    "-f", "lavfi", "-i", tones,
                    "-f", "lavfi", "-i", "anoisesrc=a=0.05:r=%d:d=%d" % (rate, SECONDS),
                    "-filter_complex",
                    "[0][1]amix=inputs=2,volume=4,aformat=channel_layouts=%s[a]"
                    % {1: "mono", 2: "stereo", 6: "5.1"}[channels],
                    "-map", "[a]", *options, "-f", "avi", str(part)], check=True)
    part.rename(path)
    return path


def cut_off(source):
    """The file cut in the middle of a chunk, as a failed download leaves it."""
    path = CACHE / "cut-mp3.avi"
    if not path.exists():
        data = source.read_bytes()
        path.write_bytes(data[:len(data) * 3 // 5 + 7])
    return path


def cut_in_index(source):
    """The file cut in the middle of its idx1, which follows all its chunks."""
    path = CACHE / "cut-in-index-mp3.avi"
    if not path.exists():
        data = source.read_bytes()
        at = data.rfind(b"idx1")
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        path.write_bytes(data[:at + 8 + size // 2])
    return path


def header(data):
    if len(data) < 44:
        return None
    return struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])


def samples(data, bits):
    body = data[44:]
    if bits == 8:
        return np.frombuffer(body, dtype=np.uint8).astype(np.float64) - 128.0
    return np.frombuffer(body[:len(body) // 2 * 2], dtype="<i2").astype(np.float64)


def run(build, source, request, out):
    tool = pathlib.Path(build) / "cli" / "vexlo-extract"
    options = []
    if request:
        channels, bits, rate = request
        options = ["-c", str(channels), "-b", str(bits), "-r", str(rate)]
    if out.exists():
        out.unlink()
    result = subprocess.run([str(tool), "-q", "-f"] + options + [str(source), str(out)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return None, result.stderr.strip().splitlines()[-1] if result.stderr else "failed"
    return out.read_bytes(), None


def compare(old, new, request):
    if old == new:
        return "identical"
    parts = []
    if len(old) != len(new):
        parts.append("size %d -> %d" % (len(old), len(new)))
    ho, hn = header(old), header(new)
    if ho != hn:
        parts.append("header differs")
    channels, bits, rate = request
    a, b = samples(old, bits), samples(new, bits)
    n = min(len(a), len(b))
    lag = int(rate * 0.005) * channels
    if n > 2 * lag + channels:
        snr, _ = best_snr(a[:n], b[:n], lag)
        parts.append("SNR %.1f dB" % snr)
        differing = int(np.count_nonzero(a[:n] != b[:n]))
        parts.append("%d of %d samples differ" % (differing, n))
        parts.append("mean change %+.3f steps" % float(np.mean(b[:n] - a[:n])))
    return ", ".join(parts)


def compare_films(old_build, new_build, folder):
    """Every film of `folder`: byte for byte, or the same failure."""
    films = sorted(pathlib.Path(folder).glob("film-*"))
    rows = differing = 0
    with tempfile.TemporaryDirectory(prefix="vexlo-compare-") as work:
        work = pathlib.Path(work)
        print("%-34s %-12s %s" % ("film", "request", "new against old"))
        for film in films:
            for request in [(2, 16, 48000), (1, 16, 22050), None]:
                old, old_error = run(old_build, film, request, work / "old.wav")
                new, new_error = run(new_build, film, request, work / "new.wav")
                label = "%d/%d/%d" % request if request else "own"
                if old_error or new_error:
                    same = old_error == new_error
                    text = ("both fail alike: %s" % old_error if same else
                            "old: %s; new: %s" % (old_error or "written", new_error or "written"))
                else:
                    same = old == new
                    text = "identical" if same else "differs: " + compare(old, new, request or
                                                                          (2, 16, 48000))
                rows += 1
                differing += not same
                print("%-34s %-12s %s" % (film.name, label, text))
    print("%d films, %d rows, %d differ" % (len(films), rows, differing))
    return 0


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip())
        return 2
    old_build, new_build = sys.argv[1], sys.argv[2]
    if os.environ.get("VEXLO_COMPARE_FILMS"):
        return compare_films(old_build, new_build, os.environ["VEXLO_COMPARE_FILMS"])
    inputs = {name: make(name, *recipe) for name, recipe in SOURCES.items()}
    inputs["cut-off-mp3"] = cut_off(inputs["mp3-stereo-44100"])
    inputs["cut-in-index-mp3"] = cut_in_index(inputs["mp3-stereo-44100"])
    with tempfile.TemporaryDirectory(prefix="vexlo-compare-") as work:
        work = pathlib.Path(work)
        print("%-22s %-12s %s" % ("input", "request", "new against old"))
        for name, source in inputs.items():
            for request in REQUESTS:
                old, old_error = run(old_build, source, request, work / "old.wav")
                new, new_error = run(new_build, source, request, work / "new.wav")
                label = "%d/%d/%d" % request
                if old_error or new_error:
                    text = "old: %s; new: %s" % (old_error or "written", new_error or "written")
                else:
                    text = compare(old, new, request)
                print("%-22s %-12s %s" % (name, label, text))
    return 0


if __name__ == "__main__":
    sys.exit(main())

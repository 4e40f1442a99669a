#!/usr/bin/env python3
"""Checks a WAVE file that vexlo-extract wrote against ffmpeg's conversion of
the same input: the exact header of the requested format, the length, and a
gain-fitted SNR per channel over windows at the start, the middle and the end
(each aligned to ffmpeg's within a few milliseconds first).

usage: wave-compare.py OURS FFMPEG --channels N --bits B --rate R --seconds S
       [--window-seconds 10] [--min-snr-db 30]
Exits 1 when a check fails.
"""
import argparse
import struct
import sys
import wave

import numpy as np


def read_header(path):
    """The fmt fields and data size of a canonical 44-byte-header WAVE file."""
    with open(path, "rb") as f:
        head = f.read(44)
    riff, riff_size, wave_tag, fmt, fmt_size = struct.unpack("<4sI4s4sI", head[:20])
    tag, channels, rate, avg, align, bits = struct.unpack("<HHIIHH", head[20:36])
    data, data_size = struct.unpack("<4sI", head[36:44])
    return dict(riff=riff, riff_size=riff_size, wave=wave_tag, fmt=fmt, fmt_size=fmt_size,
                tag=tag, channels=channels, rate=rate, avg=avg, align=align, bits=bits,
                data=data, data_size=data_size)


def samples(path, start_frame, frames):
    with wave.open(str(path), "rb") as w:
        channels = w.getnchannels()
        width = w.getsampwidth()
        w.setpos(min(start_frame, w.getnframes()))
        raw = w.readframes(frames)
    dtype = np.uint8 if width == 1 else np.int16
    x = np.frombuffer(raw, dtype=dtype).astype(np.float64)
    if width == 1:
        x -= 128.0
    return x.reshape(-1, channels)


def best_snr(ref, got, max_lag):
    """Gain-fitted SNR of `got` against `ref` at the best lag in +-max_lag."""
    best = (-1e9, 0)
    n = min(len(ref), len(got)) - 2 * max_lag
    r = ref[max_lag:max_lag + n]
    energy = float(np.dot(r, r))
    if energy == 0:
        return (float("inf"), 0)
    for lag in range(-max_lag, max_lag + 1):
        g = got[max_lag + lag:max_lag + lag + n]
        gg = float(np.dot(g, g))
        if gg == 0:
            continue
        gain = float(np.dot(r, g)) / gg
        noise = r - gain * g
        snr = 10 * np.log10(energy / max(float(np.dot(noise, noise)), 1e-30))
        if snr > best[0]:
            best = (snr, lag)
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("ours")
    p.add_argument("ffmpeg")
    p.add_argument("--channels", type=int, required=True)
    p.add_argument("--bits", type=int, required=True)
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--window-seconds", type=float, default=10.0)
    p.add_argument("--min-snr-db", type=float, default=30.0)
    a = p.parse_args()
    ok = True

    h = read_header(a.ours)
    align = a.channels * a.bits // 8
    expected = dict(riff=b"RIFF", wave=b"WAVE", fmt=b"fmt ", fmt_size=16, tag=1,
                    channels=a.channels, rate=a.rate, avg=align * a.rate, align=align,
                    bits=a.bits, data=b"data")
    for key, value in expected.items():
        if h[key] != value:
            print(f"header: {key} is {h[key]!r}, expected {value!r}")
            ok = False
    if h["riff_size"] != h["data_size"] + 36:
        print(f"header: RIFF size {h['riff_size']} for {h['data_size']} data bytes")
        ok = False
    frames = h["data_size"] // align
    want = round(a.seconds * a.rate)
    with wave.open(str(a.ffmpeg), "rb") as w:
        ffmpeg_frames = w.getnframes()
    print(f"format: {h['channels']} ch, {h['bits']} bits, {h['rate']} Hz, "
          f"{frames} frames ({frames / a.rate:.3f} s; expected {want}, ffmpeg {ffmpeg_frames})")
    if abs(frames - want) > a.rate // 1000:  # 1 ms
        print("length: off by more than 1 ms")
        ok = False

    window = int(a.window_seconds * a.rate)
    max_lag = a.rate // 200  # 5 ms
    starts = {"start": 0, "middle": frames // 2 - window // 2, "end": frames - window - 2 * max_lag}
    for name, start in starts.items():
        ours = samples(a.ours, start, window + 2 * max_lag)
        ref = samples(a.ffmpeg, start, window + 2 * max_lag)
        for channel in range(a.channels):
            snr, lag = best_snr(ref[:, channel], ours[:, channel], max_lag)
            verdict = "ok" if snr >= a.min_snr_db else "LOW"
            print(f"snr {name:6s} channel {channel}: {snr:6.1f} dB at lag {lag:+d} ({verdict})")
            ok = ok and snr >= a.min_snr_db
    print("content: " + ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Runs vexlo-extract with standard error on a pseudo-terminal and checks its
progress line against the run's clock: percent never down, within 20 points
of the elapsed share, time left within 25 % + 2 s of the truth after the
first tenth. usage: progress_check.py [taskset args --] TOOL ARGS..."""
import os, pty, re, sys, time, select, subprocess
args = sys.argv[1:]
master, slave = pty.openpty()
start = time.monotonic()
p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
buf = b""; samples = []
while True:
    r, _, _ = select.select([master], [], [], 0.05)
    if r:
        try: data = os.read(master, 4096)
        except OSError: data = b""
        if not data: break
        buf += data
        parts = re.split(rb"\r|\x1b\[K|\n", buf)
        buf = parts[-1]
        now = time.monotonic() - start
        for part in parts[:-1]:
            t = part.decode(errors="replace").strip()
            if t: samples.append((now, t))
    elif p.poll() is not None:
        break
p.wait()
total = time.monotonic() - start
def clock(s):
    n = [int(x) for x in s.split(":")]; v = 0
    for x in n: v = v * 60 + x
    return v
worst_pts = 0; worst_left = 0; down = False; last = -1; bad_left = []
for t, line in samples:
    m = re.match(r"\s*(\d+)%", line)
    if not m: continue
    pct = int(m.group(1))
    if pct < last: down = True
    last = pct
    share = 100 * t / total
    worst_pts = max(worst_pts, abs(pct - share) if pct < 100 else 0)
    lm = re.search(r"(\d+(?::\d+)+) left", line)
    if lm and t > total / 10:
        left = clock(lm.group(1)); truth = total - t
        err = abs(left - truth); allowed = 0.25 * truth + 2
        if err > allowed: bad_left.append((round(t, 1), left, round(truth, 1)))
print(f"run {total:.1f} s, {len(samples)} lines, exit {p.returncode}; went down: {down}; "
      f"worst distance from elapsed share: {worst_pts:.0f} points; "
      f"time-left misses after the first tenth: {len(bad_left)} {bad_left[:5]}")
step = max(1, len(samples) // 12)
for t, line in samples[::step] + samples[-1:]:
    print(f"  {t:6.1f}s  {line}")

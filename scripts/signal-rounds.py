#!/usr/bin/env python3
"""Interrupts vexlo-extract at random moments and checks what each run left.

    scripts/signal-rounds.py [RUNS] [--tool PATH] [--seed N]

Each run replaces an existing output (or writes to standard output through a
pipe) and gets SIGINT, SIGTERM or SIGKILL after a random delay of 0 to 1 s.
Afterwards the output must be either the old file, byte for byte, or the
complete new one, and the exit status must say which: killed by a signal (or
128 + n) only when the old file stayed; 0 only when the new one is in place.
Nothing of the tool's may be left beside the output or in $TMPDIR.

The input is about 300 MB of 16-bit stereo 48000 Hz PCM, converted to 44100 Hz
so that the work lasts about as long as the delays; it is made once in
${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/. Prints the counts of each outcome
and every run that broke a rule.
"""
import argparse
import hashlib
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGNALS = {signal.SIGINT: "INT", signal.SIGTERM: "TERM", signal.SIGKILL: "KILL"}


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def make_input(cache):
    path = os.path.join(cache, "pcm-26min-48k-stereo-signal-rounds.avi")
    if os.path.exists(path):
        return path
    os.makedirs(cache, exist_ok=True)
    part = path + ".part-%d" % os.getpid()
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1600",
                    "-ac", "2", "-c:a", "pcm_s16le", "-f", "avi", part], check=True)
    os.rename(part, path)
    return path


def leftovers(folder, before):
    return sorted(set(os.listdir(folder)) - before)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", nargs="?", type=int, default=200)
    parser.add_argument("--tool", default=os.path.join(
        os.environ.get("VEXLO_BUILD_DIR", os.path.join(ROOT, "build")), "cli", "vexlo-extract"))
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                         "vexlo-bench")
    source = make_input(cache)
    request = ["-c", "2", "-b", "16", "-r", "44100", "-q"]

    with tempfile.TemporaryDirectory(prefix="vexlo-signal-rounds-") as work:
        tmpdir = os.path.join(work, "tmp")
        outdir = os.path.join(work, "out")
        os.mkdir(tmpdir)
        os.mkdir(outdir)
        env = dict(os.environ, TMPDIR=tmpdir)
        reference = os.path.join(work, "reference.wav")
        subprocess.run([args.tool, *request, source, reference], check=True, env=env)
        new_digest = digest(reference)
        # A WAVE file of its own, so that the tool replaces it without being told to.
        old = b"RIFF\x24\x00\x00\x00WAVE" + b"an old output that a run must not lose"
        old_digest = hashlib.sha256(old).hexdigest()

        counts = {}
        faults = []
        for run in range(args.runs):
            signum = rng.choice(list(SIGNALS))
            delay = rng.uniform(0.0, 1.0)
            to_stdout = rng.random() < 0.25
            target = os.path.join(outdir, "out.wav")
            with open(target, "wb") as f:
                f.write(old)
            before = set(os.listdir(outdir))
            tmp_before = set(os.listdir(tmpdir))
            if to_stdout:
                sink = open(os.path.join(work, "piped.wav"), "wb")
                proc = subprocess.Popen([args.tool, *request, source, "-"], stdout=sink,
                                        stderr=subprocess.DEVNULL, env=env)
            else:
                proc = subprocess.Popen([args.tool, *request, source, target],
                                        stderr=subprocess.DEVNULL, env=env)
            time.sleep(delay)
            proc.send_signal(signum)
            status = proc.wait()
            if to_stdout:
                sink.close()
            by_signal = status < 0 or status in (128 + signal.SIGINT, 128 + signal.SIGTERM)
            kind = "stdout" if to_stdout else "file"
            problems = []
            if to_stdout:
                if status == 0 and digest(os.path.join(work, "piped.wav")) != new_digest:
                    problems.append("exit 0 but the piped WAVE differs from the reference")
                outcome = "whole" if status == 0 else "stopped"
            else:
                now = digest(target)
                if now == old_digest:
                    outcome = "old kept"
                    if status == 0:
                        problems.append("exit 0 but the old file is still there")
                elif now == new_digest:
                    outcome = "new written"
                    if by_signal and signum != signal.SIGKILL:
                        problems.append("the new file replaced the old one, yet the exit says "
                                        "interrupted (%d)" % status)
                else:
                    outcome = "BROKEN"
                    problems.append("the output is neither the old file nor the new one")
            left = leftovers(outdir, before) + ["$TMPDIR/" + n for n in leftovers(tmpdir, tmp_before)]
            if left:
                problems.append("left behind: " + ", ".join(left))
                for name in leftovers(tmpdir, tmp_before):
                    subprocess.run(["rm", "-rf", os.path.join(tmpdir, name)])
                for name in leftovers(outdir, before):
                    os.remove(os.path.join(outdir, name))
            key = (SIGNALS[signum], kind, outcome, "exit %d" % status)
            counts[key] = counts.get(key, 0) + 1
            if problems:
                faults.append("run %d: SIG%s after %.3f s to %s, exit %d: %s" % (
                    run, SIGNALS[signum], delay, kind, status, "; ".join(problems)))

        print("%-6s %-7s %-12s %-9s %s" % ("signal", "output", "outcome", "status", "runs"))
        for key in sorted(counts):
            print("%-6s %-7s %-12s %-9s %d" % (*key, counts[key]))
        print("%d runs, %d broke a rule" % (args.runs, len(faults)))
        for line in faults:
            print("  " + line)
        return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

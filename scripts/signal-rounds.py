#!/usr/bin/env python3
"""Interrupts vexlo-extract at random moments and checks what each run left.

    scripts/signal-rounds.py [RUNS] [--tool PATH] [--seed N] [--no-fuse]

Each run replaces an existing output (or writes to standard output through a
pipe) and gets SIGINT, SIGTERM or SIGKILL after a random delay of 0 to 1 s.
Afterwards the output must be either the old file, byte for byte, or the
complete new one, and the exit status must say which: killed by a signal (or
128 + n) only when the old file stayed; 0 only when the new one is in place.
Nothing of the tool's may be left beside the output or in $TMPDIR.

Some runs meet what another program does in the same folder:
  fuse        the output on a FUSE folder (bindfs), where the tool's
              temporaries have names: only SIGKILL may leave one, and it
              carries the tool's mark (or, killed between making the file and
              marking it, is empty). The folder also holds files that are
              not the tool's to remove (another user's .vexlo-AbCd12, a
              .vexlo-backup of the user's, one held open and locked by another
              program, one of two links, one written a moment ago; all but the
              backup carry the tool's mark, so that the other signs must
              tell): every one stays.
  race        with -n and no signal, another program puts a file at the
              output after the random delay (written beside it, then renamed
              over it): whatever the moment, that file is what stays.
  descriptor  the output is /dev/stdout appending to a file (>>): what the
              file held before is never lost.

The input is about 300 MB of 16-bit stereo 48000 Hz PCM, converted to 44100 Hz
so that the work lasts about as long as the delays; it is made once in
${XDG_CACHE_HOME:-~/.cache}/vexlo-bench/. Prints the counts of each outcome
and every run that broke a rule.
"""
import argparse
import hashlib
import os
import random
import shutil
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


MARK = "user.vexlo.temporary"
NOBODY = 65534


def mount_fuse(lower, mount):
    """A bindfs folder over `lower`, or None (with the reason printed)."""
    if shutil.which("bindfs") is None or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("no FUSE here (bindfs or /dev/fuse missing): the fuse runs are left out")
        return None
    os.makedirs(mount)
    options = ["-o", "allow_other"] if os.geteuid() == 0 else []
    if subprocess.run(["bindfs", *options, lower, mount], stderr=subprocess.DEVNULL).returncode:
        print("bindfs cannot mount here: the fuse runs are left out")
        return None
    return mount


def unmount_fuse(mount):
    for command in (["fusermount3", "-u", mount], ["fusermount", "-u", mount], ["umount", mount]):
        if shutil.which(command[0]) and subprocess.run(
                command, stderr=subprocess.DEVNULL).returncode == 0:
            return


def place_decoys(folder):
    """Files of the temporaries' pattern that are not the tool's to remove.
    Returns {name: digest} and the process that holds one open."""
    decoys = {}
    old = time.time() - 3600
    for name in (".vexlo-AbCd12", ".vexlo-backup", ".vexlo-Held01", ".vexlo-Links1",
                 ".vexlo-Fresh1"):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"RIFF not the tool's: " + name.encode())
        if name != ".vexlo-backup":  # a name the user chose carries no mark of ours
            try:
                os.setxattr(path, MARK, b"vexlo")  # as if ours: the other signs must tell
            except OSError:
                pass
        if name != ".vexlo-Fresh1":
            os.utime(path, (old, old))
    if os.geteuid() == 0:
        os.chown(os.path.join(folder, ".vexlo-AbCd12"), NOBODY, NOBODY)
    else:
        os.remove(os.path.join(folder, ".vexlo-AbCd12"))
    os.link(os.path.join(folder, ".vexlo-Links1"), os.path.join(folder, "second-name"))
    os.utime(os.path.join(folder, ".vexlo-Links1"), (old, old))
    # Another program holds this one open (and locked, as an editor might).
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl,sys,time\n"
         "f=open(sys.argv[1],'rb+'); fcntl.lockf(f, fcntl.LOCK_EX); print(flush=True)\n"
         "time.sleep(1e6)", os.path.join(folder, ".vexlo-Held01")], stdout=subprocess.PIPE)
    holder.stdout.readline()
    for name in os.listdir(folder):
        decoys[name] = digest(os.path.join(folder, name))
    return decoys, holder


def marked(path):
    try:
        return os.getxattr(path, MARK, follow_symlinks=False) == b"vexlo"
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", nargs="?", type=int, default=200)
    parser.add_argument("--tool", default=os.path.join(
        os.environ.get("VEXLO_BUILD_DIR", os.path.join(ROOT, "build")), "cli", "vexlo-extract"))
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--no-fuse", action="store_true", help="leave out the runs on FUSE")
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
        fuse = mount_fuse(os.path.join(work, "lower"), os.path.join(work, "fuse")) \
            if os.makedirs(os.path.join(work, "lower")) is None and not args.no_fuse else None
        decoys, holder = place_decoys(fuse) if fuse else ({}, None)
        kinds = ["file", "stdout", "race", "descriptor"] + (["fuse", "fuse"] if fuse else [])
        runs_of = {}
        try:
            for run in range(args.runs):
                kind = rng.choice(kinds)
                runs_of[kind] = runs_of.get(kind, 0) + 1
                signum = rng.choice(list(SIGNALS))
                delay = rng.uniform(0.0, 1.0)
                folder = fuse if kind == "fuse" else outdir
                target = os.path.join(folder, "out.wav")
                with open(target, "wb") as f:
                    f.write(old)
                before = set(os.listdir(folder))
                if kind == "race":
                    os.remove(target)
                tmp_before = set(os.listdir(tmpdir))
                appended = os.path.join(work, "appended.wav")
                if kind == "stdout":
                    sink = open(os.path.join(work, "piped.wav"), "wb")
                    proc = subprocess.Popen([args.tool, *request, source, "-"], stdout=sink,
                                            stderr=subprocess.DEVNULL, env=env)
                elif kind == "descriptor":
                    with open(appended, "wb") as f:
                        f.write(old)
                    sink = open(appended, "ab")
                    proc = subprocess.Popen([args.tool, *request, source, "/dev/stdout"],
                                            stdout=sink, stderr=subprocess.DEVNULL, env=env)
                elif kind == "race":
                    proc = subprocess.Popen([args.tool, "-n", *request, source, target],
                                            stderr=subprocess.DEVNULL, env=env)
                else:
                    proc = subprocess.Popen([args.tool, *request, source, target],
                                            stderr=subprocess.DEVNULL, env=env)
                time.sleep(delay)
                if kind == "race":
                    beside = os.path.join(folder, "other.tmp")
                    with open(beside, "wb") as f:
                        f.write(b"t\n")
                    os.rename(beside, target)
                    signame = "-"
                else:
                    proc.send_signal(signum)
                    signame = SIGNALS[signum]
                status = proc.wait()
                if kind in ("stdout", "descriptor"):
                    sink.close()
                by_signal = status < 0 or status in (128 + signal.SIGINT, 128 + signal.SIGTERM)
                problems = []
                allowed_left = []
                if kind == "stdout":
                    if status == 0 and digest(os.path.join(work, "piped.wav")) != new_digest:
                        problems.append("exit 0 but the piped WAVE differs from the reference")
                    outcome = "whole" if status == 0 else "stopped"
                elif kind == "descriptor":
                    with open(appended, "rb") as f:
                        head = f.read(len(old))
                    outcome = "whole" if status == 0 else "stopped"
                    if head != old:
                        outcome = "BROKEN"
                        problems.append("what the appended file held before is gone")
                elif kind == "race":
                    with open(target, "rb") as f:
                        now = f.read()
                    outcome = "other kept" if now == b"t\n" else "BROKEN"
                    if now != b"t\n":
                        problems.append("another program's file at the output was replaced")
                    if status != 0:
                        problems.append("-n with a file that appeared meanwhile exits %d" % status)
                else:
                    now = digest(target)
                    if now == old_digest:
                        outcome = "old kept"
                        if status == 0:
                            problems.append("exit 0 but the old file is still there")
                    elif now == new_digest:
                        outcome = "new written"
                        if by_signal and signum != signal.SIGKILL:
                            problems.append("the new file replaced the old one, yet the exit "
                                            "says interrupted (%d)" % status)
                    else:
                        outcome = "BROKEN"
                        problems.append("the output is neither the old file nor the new one")
                if kind == "fuse":
                    # A killed writer's named temporary may stay: marked, or
                    # empty and unmarked when it was killed between making the
                    # file and marking it.
                    if signum == signal.SIGKILL:
                        allowed_left = [n for n in leftovers(folder, before)
                                        if len(n) == 13 and n.startswith(".vexlo-")
                                        and (marked(os.path.join(folder, n)) or
                                             os.path.getsize(os.path.join(folder, n)) == 0)]
                    for name, sha in decoys.items():
                        path = os.path.join(folder, name)
                        if not os.path.exists(path):
                            problems.append("removed %s, which was not the tool's" % name)
                        elif digest(path) != sha:
                            problems.append("changed %s, which was not the tool's" % name)
                left = [n for n in leftovers(folder, before) if n not in allowed_left]
                left += ["$TMPDIR/" + n for n in leftovers(tmpdir, tmp_before)]
                if left:
                    problems.append("left behind: " + ", ".join(left))
                for name in leftovers(tmpdir, tmp_before):
                    subprocess.run(["rm", "-rf", os.path.join(tmpdir, name)])
                for name in leftovers(folder, before):
                    os.remove(os.path.join(folder, name))
                key = (signame, kind, outcome, "exit %d" % status)
                counts[key] = counts.get(key, 0) + 1
                if problems:
                    faults.append("run %d: SIG%s after %.3f s to %s, exit %d: %s" % (
                        run, signame, delay, kind, status, "; ".join(problems)))
        finally:
            if holder:
                holder.kill()
                holder.wait()
            if fuse:
                unmount_fuse(fuse)

        print("%-6s %-10s %-12s %-9s %s" % ("signal", "output", "outcome", "status", "runs"))
        for key in sorted(counts):
            print("%-6s %-10s %-12s %-9s %d" % (*key, counts[key]))
        print("runs of each kind: " + ", ".join(
            "%s %d" % (kind, n) for kind, n in sorted(runs_of.items())))
        print("%d runs, %d broke a rule" % (args.runs, len(faults)))
        for line in faults:
            print("  " + line)
        return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

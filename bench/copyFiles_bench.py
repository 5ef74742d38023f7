#!/usr/bin/env python3
"""Copy benchmark: "-copyFiles" beside cp -p on the same files in the same run, on tmpfs (on a
disk, writeback makes single runs vary threefold). The copies a run reports done are on the device,
with their source's permission bits and modification time, so cp keeps them too (-p) and is
followed by `sync -f` of the copies' file system.

  (a) one 2 GiB file, beside `cp -p` and `sync -f`;
  (b) 10,000 files of 1 to 64 KiB in 10 groups of 1,000 actions, beside `cp -rp` of their folder
      and `sync -f`.

Each case runs the two commands alternately (which goes first alternates too) and reports the
median times, their ratio and the peak resident memory of both; the memory of (a) against (b)
shows whether it stays flat with the file size. After the runs it checks the copies: every
destination holds its source's bytes (one hash over all of them, beside cp's), the source's
permission bits and modification time, and the results report every file copied. It also times
`wrenfold -nope`, the start-up of the program with no work, which weighs on (b). The machine's
load (`uptime`) is printed before and after: quote the ratios with it.

Usage: copyFiles_bench.py [--wrenfold PATH] [--work FOLDER] [--runs N] [--case big|small]
Build wrenfold in Release first; --work on a disk folder measures (b) on ext4. Not run by the
tests."""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys

from benchlib import arguments, fresh_home, interleave, measure, median, ratio


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            block = min(left, 64 << 20)
            f.write(os.urandom(block))
            left -= block


def copy_command(path, groups):
    """groups: list of lists of (source, destination)."""
    command = {}
    for index, pairs in enumerate(groups):
        command["group%d" % index] = {"internalActions": [
            {"input_file": src, "mediaStructureObject": {"outFilepath": dst}, "dependencies": []}
            for src, dst in pairs]}
    with open(path, "w") as f:
        json.dump(command, f)


def synced(copy):
    """The copy command followed by a flush of the file system of its last argument."""
    return ["sh", "-c", '"$@" && for last; do :; done && sync -f "$last"', "copy"] + copy


def load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def tree_hash(pairs, side):
    """One hash over the bytes of the files of one side of (source, destination) pairs."""
    digest = hashlib.sha256()
    for pair in pairs:
        with open(pair[side], "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def check_copies(name, pairs, results_path, theirs):
    """The last run's copies: bytes, permission bits and modification time of every source, and
    results that report every file copied. theirs maps a source to cp's copy of it."""
    problems = []
    source_hash = tree_hash(pairs, 0)
    if tree_hash(pairs, 1) != source_hash:
        problems.append("wrenfold's copies differ from the sources")
    if tree_hash([(theirs(src), None) for src, _ in pairs], 0) != source_hash:
        problems.append("cp's copies differ from the sources")
    for src, dst in pairs:
        a, b = os.stat(src), os.stat(dst)
        if (a.st_mode & 0o777, a.st_mtime_ns) != (b.st_mode & 0o777, b.st_mtime_ns):
            problems.append("mode or modification time not kept: " + dst)
            break
    with open(results_path) as f:
        results = json.load(f)
    done = sum(1 for group in results.values() for action in group["internalActions"] if action["success"])
    if done != len(pairs):
        problems.append("results report %d of %d files copied" % (done, len(pairs)))
    print("%s: check %s, sha256 %s" % (name, "; ".join(problems) or "ok", source_hash[:16]))
    return not problems


def compare(name, ours, theirs, theirs_label, reset, runs):
    """Runs the two commands alternately; reset() clears their outputs before each run. Both
    run once more at the end, one after the other, for the check of what they wrote."""
    results = interleave([("wrenfold", lambda: measure(ours)), ("cp", lambda: measure(theirs))], runs, reset)
    reset()
    measure(ours)
    measure(theirs)
    ours_time = median(t for t, _ in results["wrenfold"])
    cp_time = median(t for t, _ in results["cp"])
    print("%s: wrenfold %.3f s, %s %.3f s, ratio %.2f; peak memory wrenfold %.1f MiB, cp %.1f MiB" % (
        name, ours_time, theirs_label, cp_time, ratio(ours_time, cp_time),
        max(m for _, m in results["wrenfold"]), max(m for _, m in results["cp"])))
    return ratio(ours_time, cp_time)


def main():
    args = arguments("/dev/shm/wrenfold-copy-bench", case=True)
    binary = os.path.abspath(args.wrenfold)
    work = args.work
    os.makedirs(fresh_home(work))
    print("load before: " + load())
    checked = True
    try:
        startup = median(measure([binary, "-nope"], ok_codes=(255,))[0] for _ in range(21))
        print("wrenfold -nope: %.1f ms (median of 21)" % (startup * 1000))
        if args.case in (None, "big"):
            checked &= big_file(binary, work, args.runs)
        if args.case in (None, "small"):
            checked &= small_files(binary, work, args.runs)
    finally:
        print("load after: " + load())
        shutil.rmtree(work, ignore_errors=True)
    return 0 if checked else 1


def big_file(binary, work, runs):
    big = os.path.join(work, "big.bin")
    write_random(big, 2 << 30)
    ours_big, cp_big = os.path.join(work, "ours_big.bin"), os.path.join(work, "cp_big.bin")
    command = os.path.join(work, "big.json")
    copy_command(command, [[(big, ours_big)]])

    def reset_big():
        for path in (ours_big, cp_big):
            if os.path.exists(path):
                os.remove(path)

    results = os.path.join(work, "big_results.json")
    compare("(a) one 2 GiB file", [binary, "-copyFiles", command, results], synced(["cp", "-p", big, cp_big]),
            "cp -p + sync -f", reset_big, runs)
    checked = check_copies("(a) one 2 GiB file", [(big, ours_big)], results, lambda _: cp_big)
    reset_big()
    os.remove(big)
    return checked


def small_files(binary, work, runs):
    small = os.path.join(work, "small")
    os.makedirs(small)
    generator = random.Random(24)
    names = ["f%05d.bin" % i for i in range(10000)]
    for name in names:
        with open(os.path.join(small, name), "wb") as f:
            f.write(generator.randbytes(generator.randint(1024, 64 * 1024)))
    ours_small, cp_small = os.path.join(work, "ours_small"), os.path.join(work, "cp_small")
    command = os.path.join(work, "small.json")
    pairs = [(os.path.join(small, n), os.path.join(ours_small, n)) for n in names]
    copy_command(command, [pairs[g * 1000:(g + 1) * 1000] for g in range(10)])

    def reset_small():
        for path in (ours_small, cp_small):
            shutil.rmtree(path, ignore_errors=True)
        os.makedirs(ours_small)  # the copy makes no folder; cp -rp makes its own

    results = os.path.join(work, "small_results.json")
    name = "(b) 10,000 files of 1 to 64 KiB"
    compare(name, [binary, "-copyFiles", command, results], synced(["cp", "-rp", small, cp_small]),
            "cp -rp + sync -f", reset_small, runs)
    return check_copies(name, pairs, results, lambda src: os.path.join(cp_small, os.path.basename(src)))


if __name__ == "__main__":
    sys.exit(main())

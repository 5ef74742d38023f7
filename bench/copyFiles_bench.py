#!/usr/bin/env python3
"""Copy benchmark: "-copyFiles" beside cp on the same files in the same run, on tmpfs (on a disk,
writeback makes single runs vary threefold).

  (a) one 2 GiB file, beside `cp`;
  (b) 10,000 files of 1 to 64 KiB in 10 groups of 1,000 actions, beside `cp -r` of their folder.

Each case runs the two commands alternately (which goes first alternates too) and reports the
median times, their ratio and the peak resident memory of both; the memory of (a) against (b)
shows whether it stays flat with the file size. It also times `wrenfold -nope`, the start-up
of the program with no work, which weighs on (b).

Usage: copyFiles_bench.py [--wrenfold PATH] [--work FOLDER] [--runs N]
Build wrenfold in Release first. Not run by the tests."""
import json
import os
import random
import shutil
import statistics

from benchlib import arguments, fresh_home, interleave, measure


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


def compare(name, ours, theirs, theirs_label, reset, runs):
    """Runs the two commands alternately; reset() clears their outputs before each run."""
    results = interleave([("wrenfold", lambda: measure(ours)), ("cp", lambda: measure(theirs))], runs, reset)
    ours_time = statistics.median(t for t, _ in results["wrenfold"])
    cp_time = statistics.median(t for t, _ in results["cp"])
    print("%s: wrenfold %.3f s, %s %.3f s, ratio %.2f; peak memory wrenfold %.1f MiB, cp %.1f MiB" % (
        name, ours_time, theirs_label, cp_time, ours_time / cp_time,
        max(m for _, m in results["wrenfold"]), max(m for _, m in results["cp"])))
    return ours_time / cp_time


def main():
    args = arguments("/dev/shm/wrenfold-copy-bench")
    binary = os.path.abspath(args.wrenfold)
    work = args.work
    os.makedirs(fresh_home(work))
    try:
        startup = statistics.median(measure([binary, "-nope"], ok_codes=(255,))[0] for _ in range(21))
        print("wrenfold -nope: %.1f ms (median of 21)" % (startup * 1000))

        big = os.path.join(work, "big.bin")
        write_random(big, 2 << 30)
        ours_big, cp_big = os.path.join(work, "ours_big.bin"), os.path.join(work, "cp_big.bin")
        command = os.path.join(work, "big.json")
        copy_command(command, [[(big, ours_big)]])

        def reset_big():
            for path in (ours_big, cp_big):
                if os.path.exists(path):
                    os.remove(path)

        compare("(a) one 2 GiB file", [binary, "-copyFiles", command, os.path.join(work, "big_results.json")],
                ["cp", big, cp_big], "cp", reset_big, args.runs)
        reset_big()
        os.remove(big)

        small = os.path.join(work, "small")
        os.makedirs(small)
        generator = random.Random(24)
        names = ["f%05d.bin" % i for i in range(10000)]
        for name in names:
            with open(os.path.join(small, name), "wb") as f:
                f.write(generator.randbytes(generator.randint(1024, 64 * 1024)))
        ours_small, cp_small = os.path.join(work, "ours_small"), os.path.join(work, "cp_small")
        command = os.path.join(work, "small.json")
        copy_command(command, [[(os.path.join(small, n), os.path.join(ours_small, n))
                                for n in names[g * 1000:(g + 1) * 1000]] for g in range(10)])

        def reset_small():
            for path in (ours_small, cp_small):
                shutil.rmtree(path, ignore_errors=True)
            os.makedirs(ours_small)  # the copy makes no folder; cp -r makes its own

        compare("(b) 10,000 files of 1 to 64 KiB", [binary, "-copyFiles", command,
                                                    os.path.join(work, "small_results.json")],
                ["cp", "-r", small, cp_small], "cp -r", reset_small, args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

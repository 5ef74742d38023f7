#!/usr/bin/env python3
"""Sweep benchmark: a command's first write into a folder sweeps the working folder that a run
killed outright left there. Times "-copyFiles" of one small file into a folder holding such a
leftover, beside the same copy into a folder holding none (the start and the copy alone) and
beside `rm -rf` of the same leftover, in the same rounds; the sweep is the difference of the two
copies. Shapes of the leftover:

  (a) a chain of 14 folders beside 20,000 files (the 20,000-entry folder);
  (b) 20,000 folders of one file each (the cost of a folder);
  (c) 32 levels of 255-byte names beside 20,000 files.

Each case is made afresh before every run (not timed). Prints the medians, the sweep's and the
ratio of the sweep to `rm -rf`. The work folder decides the file system (default on the disk,
under the system's temporary folder; /dev/shm for tmpfs). The machine's load is printed before
and after: quote the ratios with it.

Usage: sweep_bench.py [--wrenfold PATH] [--work FOLDER] [--runs N]
Build wrenfold in Release first. Not run by the tests."""
import json
import os
import shutil
import sys
import tempfile

from benchlib import arguments, fresh_home, interleave, load, measure, median, ratio

LEFTOVER = ".wftmp-4194305-0123456789abc-clip.braw"
MARK = ".wrenfold-working-folder"


def make_chain(root, depth, length):
    """A chain of depth folders in root, each named with length bytes, a file at its bottom; made
    through descriptors, since the whole path may be longer than a path can be."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("d" * length, dir_fd=fd)
        below = os.open("d" * length, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    os.close(os.open("bottom", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
    os.close(fd)


def leftover(folder, files, folders, depth, length):
    """A killed run's marked working folder in folder: `files` files, `folders` folders of one
    file each, and a chain of depth folders of names of length bytes."""
    root = os.path.join(folder, LEFTOVER)
    os.makedirs(root)
    open(os.path.join(root, MARK), "w").close()
    for i in range(files):
        with open(os.path.join(root, "part%d" % i), "w") as f:
            f.write("partial")
    for i in range(folders):
        os.mkdir(os.path.join(root, "g%d" % i))
        with open(os.path.join(root, "g%d" % i, "clip"), "w") as f:
            f.write("partial")
    make_chain(root, depth, length)
    return root


def run_case(name, shape, binary, work, runs):
    """The three steps of a case in interleaved rounds; prints their medians."""
    source = os.path.join(work, "source.mov")
    with open(source, "w") as f:
        f.write("media bytes")
    out = os.path.join(work, "out")
    command = os.path.join(work, "copy.json")
    with open(command, "w") as f:
        json.dump({"g": {"internalActions": [{"input_file": source, "mediaStructureObject": {
            "outFilepath": os.path.join(out, "a.mov")}, "dependencies": []}]}}, f)
    copy = [binary, "-copyFiles", command, os.path.join(work, "results.json")]
    spare = os.path.join(work, "spare")

    def fresh(with_leftover):
        for folder in (out, spare):
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(out)
        os.makedirs(spare)
        return leftover(out if with_leftover else spare, *shape)

    def swept():
        root = fresh(True)
        seconds = measure(copy)[0]
        if os.path.exists(root):
            raise SystemExit("%s: the sweep left the leftover" % name)
        return seconds

    steps = [
        ("copy beside the leftover", swept),
        ("copy alone", lambda: (fresh(False), measure(copy))[1][0]),
        ("rm -rf", lambda: measure(["rm", "-rf", fresh(False)])[0]),
    ]
    times = {label: median(values) for label, values in interleave(steps, runs).items()}
    sweep = times["copy beside the leftover"] - times["copy alone"]
    print("%s: copy beside it %.3f s, alone %.3f s, sweep %.3f s; rm -rf %.3f s; sweep / rm -rf %.2f" % (
        name, times["copy beside the leftover"], times["copy alone"], sweep, times["rm -rf"],
        ratio(sweep, times["rm -rf"])))


def main():
    args = arguments(os.path.join(tempfile.gettempdir(), "wrenfold-sweep-bench"))
    binary = os.path.abspath(args.wrenfold)
    work = args.work
    os.makedirs(fresh_home(work))
    print(load("before"))
    try:
        run_case("(a) 14 deep beside 20,000 files", (20000, 0, 14, 1), binary, work, args.runs)
        run_case("(b) 20,000 folders of one file", (0, 20000, 1, 1), binary, work, args.runs)
        run_case("(c) 32 levels of 255-byte names beside 20,000 files", (20000, 0, 32, 255), binary, work, args.runs)
    finally:
        print(load("after"))
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

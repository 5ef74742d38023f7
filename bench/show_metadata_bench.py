#!/usr/bin/env python3
"""Metadata benchmark: "-show_metadata" on 10,001 RED stand-in clips beside
bench/show_metadata_reference.py, a Python script that reads the same clip files and writes the same
members with the json module, in the same run.

The two commands run alternately (which goes first alternates too); the report gives the median
times, their ratio (target: at most 1.0) and the peak resident memory of both. Both outputs are
compared once, as parsed JSON, so the two do the same work.

Usage: show_metadata_bench.py [--wrenfold PATH] [--standin FOLDER] [--work FOLDER] [--runs N]
Build wrenfold and the stand-in (target red_standin) in Release first. Not run by the tests."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLIPS = 10001


def measure(command, env):
    """Wall time and peak resident memory (MiB) of one child process, through /usr/bin/time."""
    report = os.path.join(env["XDG_DATA_HOME"], "time.txt")
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *command], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("failed: " + " ".join(command))
    with open(report) as f:
        return elapsed, int(f.read().split()[-1]) / 1024.0


def make_clips(folder):
    paths = []
    for index in range(CLIPS):
        path = os.path.join(folder, "A%05d_C%03d.R3D" % (index, index % 1000))
        with open(path, "w") as f:
            f.write("R3D-STANDIN 1\nframe_count = %d\nframe_rate = 23.976\nwidth = 8192\nheight = 4320\n"
                    "start_timecode = 01:00:00:00\n"
                    "meta.framerate_numerator = 24000\nmeta.framerate_denominator = 1001\n"
                    "meta.camera_model = Stand-in\nmeta.iso = 800\nmeta.white_balance = 5600\n"
                    "meta.reel = %05d\n" % (100 + index, index))
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrenfold", default=os.path.join(HERE, "..", "build", "release", "wrenfold"))
    parser.add_argument("--standin", default=os.path.join(HERE, "..", "build", "release", "tests", "standin"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="wf-show-metadata-", dir=args.work)
    try:
        env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"))
        panel = os.path.join(env["XDG_DATA_HOME"], "Quorvane", "CEP", "extensions", "WrenfoldPanel", "ProcessUtils")
        os.makedirs(panel)
        shutil.copyfile(os.path.join(args.standin, "libREDR3D-x64.so"), os.path.join(panel, "libREDR3D-x64.so"))
        media = os.path.join(work, "media")
        os.makedirs(media)
        list_path = os.path.join(work, "list.txt")
        with open(list_path, "w") as f:
            f.write("\r\n".join(make_clips(media)) + "\r\n")
        ours_out = os.path.join(work, "ours.json")
        theirs_out = os.path.join(work, "theirs.json")
        ours = [os.path.abspath(args.wrenfold), "-show_metadata", list_path, ours_out]
        theirs = [sys.executable, os.path.join(HERE, "show_metadata_reference.py"), list_path, theirs_out]

        times = {"wrenfold": [], "script": []}
        memory = {"wrenfold": [], "script": []}
        for run in range(args.runs):
            order = [("wrenfold", ours), ("script", theirs)]
            if run % 2:
                order.reverse()
            for label, command in order:
                elapsed, peak = measure(command, env)
                times[label].append(elapsed)
                memory[label].append(peak)
        with open(ours_out) as a, open(theirs_out) as b:
            if json.load(a) != json.load(b):
                raise SystemExit("the two outputs differ")
        ours_time = statistics.median(times["wrenfold"])
        script_time = statistics.median(times["script"])
        print("%d RED clips, %d runs: wrenfold %.3f s, script %.3f s, ratio %.2f (target <= 1.0); "
              "peak memory wrenfold %.1f MiB, script %.1f MiB" % (
                  CLIPS, args.runs, ours_time, script_time, ours_time / script_time,
                  max(memory["wrenfold"]), max(memory["script"])))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()

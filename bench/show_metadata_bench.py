#!/usr/bin/env python3
"""Metadata benchmark: "-show_metadata" on 10,001 RED stand-in clips beside
bench/show_metadata_reference.py, a Python script that reads the same clip files and writes the same
members with the json module, in the same run.

The two commands run alternately (which goes first alternates too); the report gives the median
times, their ratio (target: at most 1.0) and the peak resident memory of both. Both outputs are
compared once, as parsed JSON, so the two do the same work.

Usage: show_metadata_bench.py [--wrenfold PATH] [--standin FOLDER] [--work FOLDER] [--runs N]
Build wrenfold and the stand-in (target red_standin) in Release first. Not run by the tests."""
import json
import os
import shutil
import sys
import tempfile

from benchlib import arguments, interleave, measure, median, ratio

HERE = os.path.dirname(os.path.abspath(__file__))
CLIPS = 10001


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
    args = arguments(None, default_runs=9, standin=True)

    work = tempfile.mkdtemp(prefix="wf-show-metadata-", dir=args.work)
    try:
        # A fresh home, so that the options file of the machine's user changes nothing.
        os.environ["HOME"] = work
        os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
        panel = os.path.join(os.environ["XDG_DATA_HOME"], "Quorvane", "CEP", "extensions", "WrenfoldPanel",
                             "ProcessUtils")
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

        runs = interleave([("wrenfold", lambda: measure(ours)), ("script", lambda: measure(theirs))], args.runs)
        with open(ours_out) as a, open(theirs_out) as b:
            if json.load(a) != json.load(b):
                raise SystemExit("the two outputs differ")
        ours_time = median(t for t, _ in runs["wrenfold"])
        script_time = median(t for t, _ in runs["script"])
        print("%d RED clips, %d runs: wrenfold %.3f s, script %.3f s, ratio %.2f (target <= 1.0); "
              "peak memory wrenfold %.1f MiB, script %.1f MiB" % (
                  CLIPS, args.runs, ours_time, script_time, ratio(ours_time, script_time),
                  max(m for _, m in runs["wrenfold"]), max(m for _, m in runs["script"])))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()

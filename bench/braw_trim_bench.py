#!/usr/bin/env python3
"""Blackmagic RAW trim benchmark: "-quorvane_trim" of a 4K Blackmagic RAW stand-in clip (240
frames, with its sidecar) beside the same trim made by calling the SDK alone (braw_probe trim:
the manager's start, the clip's open, CreateJobTrim, Submit and FlushJobs, nothing else), in the
same run, on tmpfs.

The two commands run alternately (which goes first alternates too); the script reports the median
times, their ratio, the peak resident memory of both and the load. What the command adds to the
SDK's own work is its start, the request and results files, the sidecar moved aside and back, the
working folder and the rename of the new clip into place, and the new sidecar.

Usage: braw_trim_bench.py [--wrenfold PATH] [--standin FOLDER] [--probe PATH] [--work FOLDER] [--runs N]
Build wrenfold, braw_probe and the stand-ins (target braw_standin_libraries) in Release first, with
tests on. Not run by the tests."""
import json
import os
import shutil
import sys

from benchlib import arguments, fresh_home, interleave, load, measure, median, ratio

FRAMES = 240
CLIP = ("BRAW-STANDIN 1\nframe_count = %d\nframe_rate = 24\nstart_timecode = 01:00:00:00\nwidth = 3840\n"
        "height = 2160\n" % FRAMES)
SIDECAR = '{\n  "timecode": "01:00:00:00"\n}\n'


def main():
    args = arguments("/dev/shm/wrenfold-braw-trim-bench", default_runs=9, standin=True, probe=True)
    work = args.work
    panel = os.path.join(fresh_home(work), "Quorvane", "CEP", "extensions", "WrenfoldPanel", "ProcessUtils")
    os.makedirs(panel)
    shutil.copy(os.path.join(args.standin, "libBlackmagicRawAPI.so"), panel)
    try:
        media = os.path.join(work, "media")
        out = os.path.join(work, "out")
        os.makedirs(media)
        os.makedirs(out)
        clip = os.path.join(media, "A001.braw")
        with open(clip, "w") as f:
            f.write(CLIP)
        with open(os.path.join(media, "A001.sidecar"), "w") as f:
            f.write(SIDECAR)
        requests = os.path.join(work, "requests.json")
        with open(requests, "w") as f:
            json.dump([{"input_file": clip, "output_file": os.path.join(out, "A001_trim.braw"),
                        "start_time_frame": 0, "end_time_frame": FRAMES}], f)
        results = os.path.join(work, "results.json")
        ours = [os.path.abspath(args.wrenfold), "-quorvane_trim", requests, results]
        theirs = [os.path.abspath(args.probe), "trim", clip, os.path.join(out, "probe.braw"), "0", str(FRAMES)]

        def reset():
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))

        print(load("before"))
        runs = interleave([("wrenfold", lambda: measure(ours)), ("SDK alone", lambda: measure(theirs))], args.runs,
                          reset)
        print(load("after"))
        with open(results) as f:
            outcome = json.load(f)[0]
        if not outcome["success"]:
            raise SystemExit("the trim failed: " + outcome["details"])
        ours_time = median(t for t, _ in runs["wrenfold"])
        sdk_time = median(t for t, _ in runs["SDK alone"])
        print("4K Blackmagic RAW clip, %d frames: wrenfold %.4f s, the SDK alone %.4f s, ratio %.2f; "
              "peak memory wrenfold %.1f MiB, the SDK alone %.1f MiB" % (
                  FRAMES, ours_time, sdk_time, ratio(ours_time, sdk_time), max(m for _, m in runs["wrenfold"]),
                  max(m for _, m in runs["SDK alone"])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

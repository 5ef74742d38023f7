#!/usr/bin/env python3
"""Trimming-tool benchmark: 60 s out of a generated 10-minute 1080p H.264/AAC file, side by side
with `ffmpeg -ss A -to B -i in -c copy out` on the same range. Reports the time ratio and the peak
memory of trims near the start and near the end of the file (flat memory: the two stay close).
The trim re-encodes the audio of the window, so the run also times the same work done by ffmpeg
(`-c:v copy -c:a aac`) and reports that ratio beside the first.

Usage: fftrim_bench.py [--wrenfold PATH] [--work FOLDER] [--runs N]
Build wrenfold in Release first; the input is generated once into the work folder and reused.
Not run by the tests."""
import json
import os
import statistics
import subprocess

from benchlib import arguments, interleave, measure

RATE = 25
GOP = 50
LENGTH = 600


def generate(path):
    if os.path.exists(path):
        return
    print("generating", path, "(once)")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=%d:duration=%d" % (RATE, LENGTH),
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % LENGTH,
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", str(GOP), "-bf", "2",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", path + ".part.mp4"], check=True)
    os.replace(path + ".part.mp4", path)


def wrenfold_trim(binary, work, source, start, end, name):
    request = os.path.join(work, name + ".json")
    with open(request, "w") as f:
        json.dump({"trims": [{"action": "trim", "TimeMode": "frame", "MainStreamIndex": 0,
                              "InputFile": source, "OutputFile": os.path.join(work, name + ".mp4"),
                              "StartMainStreamFrameIndex": start * RATE,
                              "EndMainStreamFrameIndex": end * RATE - 1,
                              "JumpWhenGettingFramingGOP": 1}]}, f)
    return [binary, "-ffluskTool", request, os.path.join(work, name + "_response.json")]


def ffmpeg_trim(work, source, start, end, name, codecs=("-c", "copy")):
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss", str(start), "-to", str(end),
            "-i", source, *codecs, os.path.join(work, name + ".mp4")]


def main():
    args = arguments("/tmp/wrenfold-fftrim-bench")
    os.makedirs(args.work, exist_ok=True)
    source = os.path.join(args.work, "in_10min_1080p.mp4")
    generate(source)

    start, end = 240, 300
    commands = {
        "ours": wrenfold_trim(args.wrenfold, args.work, source, start, end, "ours"),
        "theirs": ffmpeg_trim(args.work, source, start, end, "ffmpeg"),
        "same_work": ffmpeg_trim(args.work, source, start, end, "ffmpeg_aac", ("-c:v", "copy", "-c:a", "aac")),
    }
    results = interleave([(label, lambda c=command: measure(c)) for label, command in commands.items()], args.runs)
    ours_time, theirs_time, same_work_time = (statistics.median(t for t, _ in results[label]) for label in commands)
    print("60 s trim at %d s: wrenfold %.3f s, ffmpeg -c copy %.3f s, ratio %.2f"
          % (start, ours_time, theirs_time, ours_time / theirs_time))
    print("same work (video copied, audio re-encoded): ffmpeg -c:v copy -c:a aac %.3f s, ratio %.2f"
          % (same_work_time, ours_time / same_work_time))

    for at in (30, 520):
        _, memory = measure(wrenfold_trim(args.wrenfold, args.work, source, at, at + 60, "mem"))
        print("peak memory of a 60 s trim at %d s: %.1f MiB" % (at, memory))


if __name__ == "__main__":
    main()

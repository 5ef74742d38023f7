#!/usr/bin/env python3
"""Trimming-tool benchmark: 60 s out of a generated 10-minute 1080p H.264 file, side by side with
ffmpeg on the same range, in three forms of the same picture:
- AAC audio: the trim re-encodes the audio of the window, so the reference of the same work is
  `ffmpeg -ss A -to B -i in -c:v copy -c:a aac -b:a 128k out` (target: at most 0.9 x); the ratio
  to `-c copy` is printed beside it;
- PCM audio in a MOV, and no audio: the reference is `ffmpeg -ss A -to B -i in -c copy out`
  (target: at most 0.95 x).
Every command runs once a round, in an order that reverses every other round; the medians of the
wall times are compared, and the medians of the CPU time (user + system) are printed beside them.
Each run starts after a sync (not timed): ffmpeg leaves its output in the page cache, and a
command that flushes a file of its own (wrenfold commits its outputs durably) would otherwise wait
for the device to store the previous command's output too.
The peak memory of AAC trims near the start and near the end of the file closes the report (flat
memory: the two stay close).

Usage: fftrim_bench.py [--wrenfold PATH] [--work FOLDER] [--runs N]
Build wrenfold in Release first; the inputs are generated once into the work folder and reused.
Not run by the tests."""
import json
import os
import resource
import subprocess

from benchlib import arguments, interleave, load, measure, median, ratio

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


def derive(source, path, codecs):
    """The same picture with other audio (or none), made once by copying the video."""
    if os.path.exists(path):
        return
    print("generating", path, "(once)")
    part = path + ".part" + os.path.splitext(path)[1]
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", source, "-c:v", "copy",
                    *codecs, part], check=True)
    os.replace(part, path)


def wrenfold_trim(binary, work, source, start, end, name):
    extension = os.path.splitext(source)[1]
    request = os.path.join(work, name + ".json")
    with open(request, "w") as f:
        json.dump({"trims": [{"action": "trim", "TimeMode": "frame", "MainStreamIndex": 0,
                              "InputFile": source, "OutputFile": os.path.join(work, name + extension),
                              "StartMainStreamFrameIndex": start * RATE,
                              "EndMainStreamFrameIndex": end * RATE - 1,
                              "JumpWhenGettingFramingGOP": 1}]}, f)
    return [binary, "-ffluskTool", request, os.path.join(work, name + "_response.json")]


def ffmpeg_trim(work, source, start, end, name, codecs=("-c", "copy")):
    extension = os.path.splitext(source)[1]
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss", str(start), "-to", str(end),
            "-i", source, *codecs, os.path.join(work, name + extension)]


def timed(command):
    """Wall seconds and CPU seconds (user + system of the child and what it waited for)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall, _ = measure(command)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    args = arguments("/tmp/wrenfold-fftrim-bench")
    os.makedirs(args.work, exist_ok=True)
    source = os.path.join(args.work, "in_10min_1080p.mp4")
    generate(source)
    pcm = os.path.join(args.work, "in_10min_1080p_pcm.mov")
    derive(source, pcm, ("-c:a", "pcm_s16le"))
    silent = os.path.join(args.work, "in_10min_1080p_noaudio.mp4")
    derive(source, silent, ("-an",))

    start, end = 240, 300
    copy = "ffmpeg -c copy"
    same_work = "ffmpeg -c:v copy -c:a aac -b:a 128k"
    # (case, target ratio, reference the target is measured against, commands by name)
    cases = [
        ("aac", 0.90, same_work, {
            "wrenfold": wrenfold_trim(args.wrenfold, args.work, source, start, end, "ours_aac"),
            same_work: ffmpeg_trim(args.work, source, start, end, "ref_aac",
                                   ("-c:v", "copy", "-c:a", "aac", "-b:a", "128k")),
            copy: ffmpeg_trim(args.work, source, start, end, "ref_aac_copy")}),
        ("pcm mov", 0.95, copy, {
            "wrenfold": wrenfold_trim(args.wrenfold, args.work, pcm, start, end, "ours_pcm"),
            copy: ffmpeg_trim(args.work, pcm, start, end, "ref_pcm")}),
        ("no audio", 0.95, copy, {
            "wrenfold": wrenfold_trim(args.wrenfold, args.work, silent, start, end, "ours_silent"),
            copy: ffmpeg_trim(args.work, silent, start, end, "ref_silent")}),
    ]
    steps = [((case, name), lambda c=command: timed(c))
             for case, _, _, commands in cases for name, command in commands.items()]
    print(load("before"))
    results = interleave(steps, args.runs, reset=os.sync)
    print("== medians of %d interleaved runs, 60 s trims at %d s" % (args.runs, start))
    for case, target, reference, commands in cases:
        wall = {name: median(w for w, _ in results[(case, name)]) for name in commands}
        cpu = {name: median(c for _, c in results[(case, name)]) for name in commands}
        for name in commands:
            if name == "wrenfold":
                continue
            verdict = (" (target %.2f: %s)" % (target, "met" if wall["wrenfold"] <= target * wall[name] else "MISSED")
                       if name == reference else "")
            print("%-8s wrenfold %.3f s (cpu %.3f s), %s %.3f s (cpu %.3f s): ratio %.2f%s"
                  % (case, wall["wrenfold"], cpu["wrenfold"], name, wall[name], cpu[name],
                     ratio(wall["wrenfold"], wall[name]), verdict))
    print(load("after"))

    for at in (30, 520):
        _, memory = measure(wrenfold_trim(args.wrenfold, args.work, source, at, at + 60, "mem"))
        print("peak memory of a 60 s trim at %d s: %.1f MiB" % (at, memory))


if __name__ == "__main__":
    main()

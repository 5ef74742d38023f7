#!/usr/bin/env python3
"""Camera-RAW trim benchmark: "-quorvane_trim" of a whole 2 GiB RED stand-in clip (512 frames of
4 MiB) beside `cp` of the same clip file followed by `sync -f` of the copy's file system (the trim
reports its clip done only once it is on the device), in the same run, on tmpfs (on a disk,
writeback makes single runs vary threefold; --work on a disk folder measures it there).

The two commands run alternately (which goes first alternates too); the script reports the median
times, their ratio and the peak resident memory of both. One more trim runs with its main thread
watched through /proc: the main thread waits for the SDK's trim and should use next to no CPU
time while the stand-in's worker copies the frames.

Usage: quorvane_trim_bench.py [--wrenfold PATH] [--standin FOLDER] [--work FOLDER] [--runs N]
Build wrenfold and the RED stand-in (target red_standin) in Release first. Not run by the tests."""
import json
import os
import shutil
import subprocess
import time

from benchlib import arguments, fresh_home, interleave, measure, median, ratio

FRAMES = 512
FRAME_BYTES = 4 << 20


def cpu_seconds(stat_path):
    """utime + stime of a /proc stat file, in seconds; None once it is gone."""
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def watched_run(command):
    """Wall time, the main thread's CPU time and the whole process's CPU time of one run, sampled
    every 2 ms until the process ends (the last samples stand for the end)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    main_cpu = process_cpu = 0.0
    while proc.poll() is None:
        main = cpu_seconds("/proc/%d/task/%d/stat" % (proc.pid, proc.pid))
        whole = cpu_seconds("/proc/%d/stat" % proc.pid)
        if main is not None:
            main_cpu = main
        if whole is not None:
            process_cpu = whole
        time.sleep(0.002)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit("failed: " + " ".join(command))
    return elapsed, main_cpu, process_cpu


def write_clip(path):
    with open(path, "wb") as f:
        f.write(b"R3D-STANDIN 1\nframe_count = %d\nframe_rate = 24\nstart_timecode = 01:00:00:00\n"
                b"frame_bytes = %d\npayload\n" % (FRAMES, FRAME_BYTES))
        for _ in range(FRAMES // 16):
            f.write(os.urandom(16 * FRAME_BYTES))


def main():
    args = arguments("/dev/shm/wrenfold-trim-bench", standin=True)
    binary = os.path.abspath(args.wrenfold)
    work = args.work
    # The RED stand-in sits in the panel's folder of the fresh home.
    panel = os.path.join(fresh_home(work), "Quorvane", "CEP", "extensions", "WrenfoldPanel", "ProcessUtils")
    os.makedirs(panel)
    shutil.copy(os.path.join(args.standin, "libREDR3D-x64.so"), panel)
    try:
        clip = os.path.join(work, "A001_C001_0101AB_001.R3D")
        write_clip(clip)
        out_folder = os.path.join(work, "out")
        os.makedirs(out_folder)
        requests = os.path.join(work, "requests.json")
        with open(requests, "w") as f:
            json.dump([{"input_file": clip, "output_file": os.path.join(out_folder, "A001.R3D"),
                        "start_time_frame": 0, "end_time_frame": FRAMES}], f)
        results = os.path.join(work, "results.json")
        cp_target = os.path.join(work, "cp_copy.R3D")
        ours = [binary, "-quorvane_trim", requests, results]
        theirs = ["sh", "-c", 'cp "$0" "$1" && sync -f "$1"', clip, cp_target]

        def reset():
            for name in os.listdir(out_folder):
                os.remove(os.path.join(out_folder, name))
            if os.path.exists(cp_target):
                os.remove(cp_target)

        runs = interleave([("wrenfold", lambda: measure(ours)), ("cp", lambda: measure(theirs))], args.runs, reset)
        with open(results) as f:
            outcome = json.load(f)[0]
        if not outcome["success"]:
            raise SystemExit("the trim failed: " + outcome["details"])
        ours_time = median(t for t, _ in runs["wrenfold"])
        cp_time = median(t for t, _ in runs["cp"])
        print("2 GiB RED clip, %d frames: wrenfold %.3f s, cp + sync -f %.3f s, ratio %.2f (target <= 1.2); "
              "peak memory wrenfold %.1f MiB, cp %.1f MiB" % (
                  FRAMES, ours_time, cp_time, ratio(ours_time, cp_time), max(m for _, m in runs["wrenfold"]),
                  max(m for _, m in runs["cp"])))

        reset()
        elapsed, main_cpu, process_cpu = watched_run(ours)
        print("one watched trim: %.3f s; CPU time of the main thread %.3f s, of the process %.3f s" % (
            elapsed, main_cpu, process_cpu))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""Shared steps of the Python benchmarks: their common arguments, one child process timed with its
peak memory, and rounds of interleaved runs whose medians the benchmarks compare."""
import argparse
import os
import shutil
import subprocess
import tempfile
import time


def arguments(default_work, default_runs=5, standin=False, case=False):
    """--wrenfold (default build/release/wrenfold), --work (the scratch folder) and --runs; with
    standin, --standin too (the folder of the stand-in SDKs, default build/release/tests/standin);
    with case, --case (run only the case named, default all)."""
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    release = os.path.join(here, "..", "build", "release")
    parser.add_argument("--wrenfold", default=os.path.join(release, "wrenfold"))
    if standin:
        parser.add_argument("--standin", default=os.path.join(release, "tests", "standin"))
    parser.add_argument("--work", default=default_work)
    parser.add_argument("--runs", type=int, default=default_runs)
    if case:
        parser.add_argument("--case", choices=("big", "small"))
    return parser.parse_args()


def fresh_home(work):
    """Empties the scratch folder and makes a home inside it the process's HOME and
    XDG_DATA_HOME, so that the options file of the machine's user changes nothing; returns the
    data folder (not yet made)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["HOME"] = os.path.join(work, "home")
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "home", "data")
    return os.environ["XDG_DATA_HOME"]


def measure(command, ok_codes=(0,)):
    """Wall time and peak resident memory (MiB) of one child process. The memory comes from
    /usr/bin/time, a small parent: a child forked from this script would start its peak at the
    script's own size."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="wf_bench_time_") as report:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        elapsed = time.perf_counter() - start
        if status not in ok_codes:
            raise SystemExit("failed: " + " ".join(command))
        return elapsed, int(report.read().split()[-1]) / 1024.0


def interleave(steps, runs, reset=None):
    """Runs every step once a round for `runs` rounds, every other round in the reverse order, so
    that no step always follows the same one. steps: (label, run) pairs, run() returning one
    measurement; reset(), when given, is called before each run. Returns label -> measurements."""
    results = {label: [] for label, _ in steps}
    for round_index in range(runs):
        order = steps if round_index % 2 == 0 else steps[::-1]
        for label, run in order:
            if reset:
                reset()
            results[label].append(run())
    return results

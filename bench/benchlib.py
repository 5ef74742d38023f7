"""Shared steps of every benchmark: their common arguments, one child process timed under GNU time
(wall seconds, peak resident memory, page faults), the order of the steps in each round of
interleaved runs, medians, ratios and the machine's load. The Python benchmarks import it; the shell
ones reach it through bench/lib.sh, which runs this file as a command (see main)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections import namedtuple

TIMER = "/usr/bin/time"

# One timed run: wall seconds, peak resident memory in KiB, page faults, exit status.
Run = namedtuple("Run", "seconds peak_kb faults status")


def arguments(default_work, default_runs=5, standin=False, case=False, probe=False):
    """--wrenfold (default build/release/wrenfold), --work (the scratch folder) and --runs; with
    standin, --standin too (the folder of the stand-in SDKs, default build/release/tests/standin);
    with case, --case (run only the case named, default all); with probe, --probe (the Blackmagic
    RAW probe, default build/release/tests/tools/braw_probe)."""
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    release = os.path.join(here, "..", "build", "release")
    parser.add_argument("--wrenfold", default=os.path.join(release, "wrenfold"))
    if standin:
        parser.add_argument("--standin", default=os.path.join(release, "tests", "standin"))
    parser.add_argument("--work", default=default_work)
    parser.add_argument("--runs", type=int, default=default_runs)
    if probe:
        parser.add_argument("--probe", default=os.path.join(release, "tests", "tools", "braw_probe"))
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


def timed_run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    """One child process under GNU time. The memory and the faults come from GNU time, a small
    parent: a child forked from this script would start its peak at the script's own size. The
    seconds are this process's clock around GNU time (its own hundredths are too coarse for runs
    of a few milliseconds), so they include the start of GNU time, alike for every command."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="wf_bench_time_") as report:
        start = time.perf_counter()
        status = subprocess.run([TIMER, "-f", "%M %R", "-o", report.name, *command], stdout=stdout,
                                stderr=stderr).returncode
        seconds = time.perf_counter() - start
        # A failed run gets a line of GNU time's own before the figures.
        peak_kb, faults = report.read().split("\n")[-2].split()
    return Run(seconds, int(peak_kb), int(faults), status)


def measure(command, ok_codes=(0,)):
    """Wall time and peak resident memory (MiB) of one child process; an exit code outside
    ok_codes ends the benchmark."""
    run = timed_run(command)
    if run.status not in ok_codes:
        raise SystemExit("failed: " + " ".join(command))
    return run.seconds, run.peak_kb / 1024.0


def round_order(round_index, count):
    """The indexes of count steps in the order round round_index runs them: as given in even
    rounds, reversed in odd ones, so that no step always follows the same one."""
    order = list(range(count))
    return order if round_index % 2 == 0 else order[::-1]


def interleave(steps, runs, reset=None):
    """Runs every step once a round for `runs` rounds, in round_order. steps: (label, run) pairs,
    run() returning one measurement; reset(), when given, is called before each run. Returns
    label -> measurements."""
    results = {label: [] for label, _ in steps}
    for round_index in range(runs):
        for index in round_order(round_index, len(steps)):
            label, run = steps[index]
            if reset:
                reset()
            results[label].append(run())
    return results


def median(values):
    """The middle one of the measurements, the lower middle one of an even count: always a value
    that was measured."""
    return statistics.median_low(values)


def ratio(value, reference):
    """value over reference; 0 when the reference is 0 (nothing to compare with)."""
    return value / reference if reference else 0.0


def load(when=None):
    """The machine's load averages; with when ("before" or "after" the rounds), the line the
    benchmarks print, the processor count beside the first."""
    with open("/proc/loadavg") as f:
        averages = " ".join(f.read().split()[:3])
    if when is None:
        return averages
    return "== load %s: %s%s" % (when, averages, " on %d processors" % os.cpu_count() if when == "before" else "")


def main(argv):
    """The shell benchmarks' entry (bench/lib.sh):
      measure RESULTS -- COMMAND...   times COMMAND (its output and errors as this process's),
                                      appends "seconds peak_kb faults" to RESULTS and exits with
                                      the command's status
      order ROUND COUNT               the step indexes of that round, in their order
      median RESULTS [COLUMN]         the median of one column of RESULTS, as written there
                                      (1 seconds, 2 peak KiB, 3 page faults)
      ratio VALUE REFERENCE [DIGITS [TARGET]]
                                      their ratio with DIGITS decimals (default 2); with TARGET,
                                      followed by "  MISSED" when the ratio is above it
      load before|after               the machine's load line"""
    verb, args = (argv[0], argv[1:]) if argv else ("", [])
    if verb == "measure" and len(args) > 2 and args[1] == "--":
        run = timed_run(args[2:], stdout=None, stderr=None)
        with open(args[0], "a") as f:
            f.write("%.4f %d %d\n" % (run.seconds, run.peak_kb, run.faults))
        return run.status if run.status >= 0 else 128 - run.status
    if verb == "order" and len(args) == 2:
        print(" ".join(str(i) for i in round_order(int(args[0]), int(args[1]))))
    elif verb == "median" and len(args) in (1, 2):
        column = int(args[1]) if len(args) == 2 else 1
        with open(args[0]) as f:
            texts = [line.split()[column - 1] for line in f if line.strip()]
        middle = median(float(t) for t in texts)
        print(next(t for t in texts if float(t) == middle))
    elif verb == "ratio" and len(args) in (2, 3, 4):
        digits = int(args[2]) if len(args) > 2 else 2
        value = ratio(float(args[0]), float(args[1]))
        missed = len(args) == 4 and value > float(args[3])
        print("%.*f%s" % (digits, value, "  MISSED" if missed else ""))
    elif verb == "load" and args in (["before"], ["after"]):
        print(load(args[0]))
    else:
        sys.exit(main.__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

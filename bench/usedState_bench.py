#!/usr/bin/env python3
"""Times the used-state walk of "-getProjectInfos" on nesting lattices: chains of 200, 300 and 600
sequences where each sequence places the next three, every sequence walked ("fromSeqList" false).
A walk that followed every path would grow as about n^3.5; it must grow with the number of
distinct placements. No other tool does this work, so the figures are absolute seconds and the
growth from 200 sequences; the target is 600 sequences in under 2 s.

The sequence tree of such a lattice holds far more than a million nodes, so every run ends on the
tree's guard after the walk (exit code 1, "recursiveSequenceTree too many nodes!"); the
benchmark checks that it does.

Usage: bench/usedState_bench.py [--wrenfold PATH] [--work FOLDER] [--runs N]
"""
import gzip
import os
import subprocess
import sys

import benchlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from test_getProjectInfos_guards import project_xml, write_options  # noqa: E402  (the e2e tests' lattices)

SIZES = (200, 300, 600)
TREE_GUARD = "recursiveSequenceTree too many nodes!\n"


def write_lattice(work, count):
    """The project and the options of one lattice; returns the options path and the project's
    size in bytes."""
    project = os.path.join(work, "lattice%d.prproj" % count)
    nests = {i: [j for j in (i + 1, i + 2, i + 3) if j < count] for i in range(count)}
    with gzip.open(project, "wt", encoding="utf-8") as f:
        f.write(project_xml(count, nests))
    results = [os.path.join(work, "lattice%d.%s.json" % (count, name)) for name in ("infos", "bins", "tree")]
    options_path = write_options(project, results, os.path.join(work, "lattice%d.options.json" % count))
    return options_path, os.path.getsize(project)


def main():
    args = benchlib.arguments("/tmp/wf_usedState_bench")
    os.makedirs(benchlib.fresh_home(args.work))
    lattices = {count: write_lattice(args.work, count) for count in SIZES}
    for count, (options, _) in lattices.items():
        run = subprocess.run([args.wrenfold, "-getProjectInfos", options], capture_output=True, text=True)
        if run.returncode != 1 or run.stderr != TREE_GUARD:
            raise SystemExit("lattice of %d: exit %d, %r" % (count, run.returncode, run.stderr))
    print(benchlib.load("before"))
    steps = [(count, lambda options=options: benchlib.measure([args.wrenfold, "-getProjectInfos", options],
                                                                 ok_codes=(1,)))
             for count, (options, _) in lattices.items()]
    results = benchlib.interleave(steps, args.runs)
    print(benchlib.load("after"))
    print("\n%-12s %10s %10s %10s %12s" % ("sequences", "gzip KB", "seconds", "peak MiB", "x 200 seqs"))
    base = benchlib.median(seconds for seconds, _ in results[SIZES[0]])
    for count in SIZES:
        seconds = benchlib.median(s for s, _ in results[count])
        peak = benchlib.median(m for _, m in results[count])
        print("%-12d %10.1f %10.3f %10.1f %12.2f" % (count, lattices[count][1] / 1024, seconds, peak, benchlib.ratio(seconds, base)))
    print("target: 600 sequences in under 2 s (medians of %d interleaved rounds; every run ends on the "
          "sequence tree's guard, as checked)" % args.runs)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that every source of a build compiles with clang: each compile command of the build's
compile_commands.json (programs, modules, tests, benchmarks, fuzz targets and generated sources)
runs through clang's front end only (-fsyntax-only: parsed, every template it uses instantiated,
no code generated), warnings as errors. A fraction of a full build's time: no optimiser, no
objects, no linking.

usage: scripts/check-clang.py <build folder configured with clang++> [jobs]
Prints the diagnostics of every unit that fails; exit code 1 when any does.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def syntax_only(arguments):
    """The compile command without its output, checking only."""
    kept = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
        elif argument in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
        elif argument in ("-c", "-MD", "-MMD"):
            pass
        else:
            kept.append(argument)
    return kept[:1] + ["-fsyntax-only", "-Werror"] + kept[1:]


def units(build):
    """One command per source and set of flags: a file built alike for several targets is checked once."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    seen = {}
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        command = syntax_only(arguments)
        # The per-target export macro changes nothing the sources test.
        key = tuple(a for a in command if not (a.startswith("-D") and a.endswith("_EXPORTS")))
        seen.setdefault(key, (entry["directory"], entry["file"], command))
    return list(seen.values())


def check(unit):
    directory, source, command = unit
    run = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return source, run.returncode, run.stdout + run.stderr


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    todo = units(build)
    if not todo or "clang" not in os.path.basename(todo[0][2][0]):
        sys.exit(f"{build} is not a build configured with clang++")
    # Sources the build writes itself (the logo's bytes) are made first.
    missing = sorted({source for _, source, _ in todo if not os.path.exists(source)})
    if missing:
        subprocess.run(["ninja", "-C", build] + missing, check=True, stdout=subprocess.DEVNULL)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, output in pool.map(check, todo):
            if status != 0:
                failed += 1
                print(f"clang: {source}\n{output}", end="" if output.endswith("\n") else "\n")
    print(f"clang checked {len(todo)} compile units: {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

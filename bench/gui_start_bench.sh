#!/usr/bin/env bash
# Start of the settings window beside zenity's information box, under a private X server: each
# round times a start until the window is mapped (xdotool search --sync) plus Escape until the
# process has ended, for both in turn; prints the medians, their ratio (target at most 1.3) and
# the machine's load beside it.
#
# Needs Xvfb, xdotool and zenity, the reference: apt-get install xvfb xdotool zenity.
#
# Usage: bench/gui_start_bench.sh [rounds]      (default 9 rounds, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY (a wrenfold built
# elsewhere), WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

rounds="${1:-9}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need Xvfb xvfb
bench_need xdotool xdotool
bench_need zenity zenity
bench_build
bench_workdir gui_start
bench_load before
PYTHONPATH="$repo/tests/tools:$repo/bench" python3 - "$wf" "$rounds" "$work" <<'PY'
import os
import subprocess
import sys
import time

from benchlib import interleave, load, median, ratio
from xvfb import PrivateXServer, xdotool

binary, rounds, home = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def timed(env, command, title):
    """Seconds from the start to the window mapped, and from the start to the process's end."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Polled every 5 ms: xdotool's own --sync waits half a second between searches, which rounds
    # every start up to the next half second. A search also fails when a window it looks at goes
    # away meanwhile (the toolkit's short-lived windows): search again.
    deadline = start + 120
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               capture_output=True, text=True, timeout=120)
        if found.returncode == 0 and found.stdout.split():
            break
        if proc.poll() is not None:
            sys.exit("%s ended with %d before its window mapped" % (command[0], proc.returncode))
        if time.monotonic() > deadline:
            sys.exit("%s mapped no window in 120 s" % command[0])
        time.sleep(0.005)
    window = found.stdout.split()[0]
    mapped = time.monotonic() - start
    xdotool(env, "windowfocus", "--sync", window)
    xdotool(env, "key", "Escape")
    proc.wait(timeout=120)
    return mapped, time.monotonic() - start


with PrivateXServer() as server:
    env = server.env()
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    runs = interleave([("ours", lambda: timed(env, [binary], "^Wrenfold 3.2.5$")),
                       ("theirs", lambda: timed(env, ["zenity", "--info", "--title=Wrenfold bench", "--text=bench"],
                                                "^Wrenfold bench$"))], rounds)
    ours, theirs = runs["ours"], runs["theirs"]
    for name, times in (("wrenfold settings window", ours), ("zenity --info", theirs)):
        print("%-25s median %.3f s, mapped after %.3f s  (%s)" % (
            name, median(t for _, t in times), median(m for m, _ in times),
            " ".join("%.3f" % t for _, t in times)))
    a, b = median(t for _, t in ours), median(t for _, t in theirs)
    print("settings window, start to exit: ratio %.2f to zenity --info (target at most 1.3), load %s on %d"
          " processors" % (ratio(a, b), load(), os.cpu_count()))
PY
bench_load after

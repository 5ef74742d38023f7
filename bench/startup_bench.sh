#!/usr/bin/env bash
# Times the start of two command-line requests, "wrenfold -info" and "wrenfold -getDriveInfos /",
# next to a trivial C program built here (it prints an empty line with puts), interleaved (one run
# of each in turn, the order reversed every other round), and prints the medians, their ratios, the
# machine's load beside them and the shared libraries "-info" loads. Every request is a fresh process: this is what each one pays
# before its work begins.
#
# Usage: bench/startup_bench.sh [runs]        (default 31 runs of each)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY (a wrenfold built
# elsewhere), WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

runs="${1:-31}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_build
bench_workdir startup
mkdir -p "$work/home/data"

# The reference: a C program that prints an empty line, built the usual way.
printf '#include <stdio.h>\nint main(void) { puts(""); return 0; }\n' > "$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

# The timer: spawns each program with its output to /dev/null and times it from spawn to
# exit on the monotonic clock, without a shell or interpreter between. The rounds' order comes from
# bench/benchlib.py, which reads the times and reports them.
cat > "$work/timer.c" <<'TIMER'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double runOnce(char* const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) { perror(argv[0]); exit(2); }
    int status;
    waitpid(pid, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { fprintf(stderr, "%s failed\n", argv[0]); exit(2); }
    return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

/* timer PROGRAM ARGS... [-- PROGRAM ARGS...]: reads program numbers (0 for the first), one a line,
   and prints the milliseconds of one run of that program for each, one a line. */
int main(int argc, char** argv) {
    char** commands[8];
    int count = 0;
    commands[count++] = &argv[1];
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0 && count < 8) {
            argv[i] = NULL;
            commands[count++] = &argv[i + 1];
        }
    int k;
    while (scanf("%d", &k) == 1) {
        if (k < 0 || k >= count) return 2;
        printf("%.6f\n", runOnce(commands[k]));
        fflush(stdout);
    }
    return 0;
}
TIMER
cc -O2 -o "$work/timer" "$work/timer.c"

export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
libraries="$(LD_DEBUG=files "$wf" -info 2>&1 >/dev/null | sed -n 's/.*calling init: //p' | sort -u)"
echo "== shared libraries loaded by wrenfold -info: $(printf '%s\n' "$libraries" | grep -c .)"
printf '%s\n' "$libraries" | sed 's/^/    /'
echo "== $runs interleaved runs of each"
bench_load before
PYTHONPATH="$repo/bench" python3 - "$runs" "$work/timer" "$work/trivial" "$wf" <<'PY'
import os
import subprocess
import sys

from benchlib import median, ratio, round_order

runs, timer, trivial, wf = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
commands = [[trivial], [wf, "-info"], [wf, "-getDriveInfos", "/"]]
arguments = [a for k, command in enumerate(commands) for a in (["--"] if k else []) + command]
# One warm-up run of each (the page cache), then the interleaved rounds.
schedule = list(range(len(commands))) + [k for r in range(runs) for k in round_order(r, len(commands))]
out = subprocess.run([timer, *arguments], input="".join("%d\n" % k for k in schedule), capture_output=True,
                     text=True, check=True).stdout.split()
times = [[] for _ in commands]
for k, ms in list(zip(schedule, map(float, out)))[len(commands):]:
    times[k].append(ms)
reference = median(times[0])
for k, command in enumerate(commands):
    name = "trivial C program (puts)" if k == 0 else " ".join([os.path.basename(command[0])] + command[1:])
    middle = median(times[k])
    print("%-28s median %7.3f ms (min %.3f, max %.3f)  %.2f x" % (name, middle, min(times[k]), max(times[k]),
                                                                 ratio(middle, reference)))
PY
bench_load after
echo "target: at most 3.0 x the trivial C program for each request"

#!/usr/bin/env bash
# Times the start of a command-line request, "wrenfold -info", next to a trivial C program
# built here, interleaved (one run of each in turn), and prints the medians, their ratio and
# the number of shared libraries "-info" loads. Every request is a fresh process: this is
# what each one pays before its work begins.
#
# Usage: bench/startup_bench.sh [runs]        (default 31 runs of each)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_KEEP=1 keeps the
# temporary folder.
set -euo pipefail

runs="${1:-31}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_build
bench_workdir startup
mkdir -p "$work/home/data"

# The reference: a C program that does nothing, built the usual way.
printf 'int main(void) { return 0; }\n' > "$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

# The timer: spawns each program with its output to /dev/null and times it from spawn to
# exit on the monotonic clock, without a shell or interpreter between.
cat > "$work/timer.c" <<'TIMER'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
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

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    const int runs = atoi(argv[1]);
    char* reference[] = {argv[2], NULL};
    char* program[] = {argv[3], argv[4], NULL};
    double* times[2] = {malloc(sizeof(double) * runs), malloc(sizeof(double) * runs)};
    runOnce(reference);  /* warm the page cache for both */
    runOnce(program);
    for (int i = 0; i < runs; ++i) {
        times[0][i] = runOnce(reference);
        times[1][i] = runOnce(program);
    }
    for (int k = 0; k < 2; ++k) qsort(times[k], runs, sizeof(double), byValue);
    const double ref = times[0][runs / 2], prog = times[1][runs / 2];
    printf("trivial C program: median %.3f ms (min %.3f, max %.3f)\n", ref, times[0][0], times[0][runs - 1]);
    printf("wrenfold -info:    median %.3f ms (min %.3f, max %.3f)\n", prog, times[1][0], times[1][runs - 1]);
    printf("ratio: %.2f (target: at most 4)\n", prog / ref);
    return 0;
}
TIMER
cc -O2 -o "$work/timer" "$work/timer.c"

export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
libraries="$(LD_DEBUG=files "$wf" -info 2>&1 >/dev/null | sed -n 's/.*calling init: //p' | sort -u)"
echo "== shared libraries loaded by wrenfold -info: $(printf '%s\n' "$libraries" | grep -c .)"
printf '%s\n' "$libraries" | sed 's/^/    /'
echo "== $runs interleaved runs of each"
"$work/timer" "$runs" "$work/trivial" "$wf" -info

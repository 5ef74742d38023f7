#!/usr/bin/env bash
# Times the start of two command-line requests, "wrenfold -info" and "wrenfold -getDriveInfos /",
# next to a trivial C program built here (it prints an empty line with puts), interleaved (one run
# of each in turn), and prints the medians, their ratios, the machine's load beside them and the
# shared libraries "-info" loads. Every request is a fresh process: this is what each one pays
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
# exit on the monotonic clock, without a shell or interpreter between.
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

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* timer RUNS REFERENCE -- PROGRAM ARGS... [-- PROGRAM ARGS...]: the reference and each program in
   turn, RUNS rounds; one line per program with its median, its spread and its ratio. */
int main(int argc, char** argv) {
    const int runs = atoi(argv[1]);
    char** commands[8];
    int count = 0;
    commands[count++] = &argv[2];
    argv[3] = NULL; /* the reference takes no argument; argv[3] is the first "--" */
    for (int i = 4; i < argc && count < 8; ++i) {
        commands[count++] = &argv[i];
        while (i + 1 < argc && strcmp(argv[i + 1], "--") != 0) ++i;
        if (i + 1 < argc) argv[++i] = NULL;
    }
    double* times[8];
    for (int k = 0; k < count; ++k) {
        times[k] = malloc(sizeof(double) * runs);
        runOnce(commands[k]); /* warm the page cache */
    }
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < count; ++k) times[k][i] = runOnce(commands[k]);
    double reference = 0;
    for (int k = 0; k < count; ++k) {
        qsort(times[k], runs, sizeof(double), byValue);
        const double median = times[k][runs / 2];
        if (k == 0) reference = median;
        char name[256] = "";
        for (char** a = commands[k]; *a; ++a) {
            const char* base = a == commands[k] && strrchr(*a, '/') ? strrchr(*a, '/') + 1 : *a;
            snprintf(name + strlen(name), sizeof name - strlen(name), "%s%s", a == commands[k] ? "" : " ", base);
        }
        printf("%-28s median %7.3f ms (min %.3f, max %.3f)  %.2f x\n", k == 0 ? "trivial C program (puts)" : name,
               median, times[k][0], times[k][runs - 1], median / reference);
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
"$work/timer" "$runs" "$work/trivial" -- "$wf" -info -- "$wf" -getDriveInfos /
bench_load after
echo "target: at most 3.0 x the trivial C program for each request"

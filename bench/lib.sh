# shellcheck shell=bash
# Shared steps of the shell benchmarks, sourced after `set -euo pipefail`: the Release build, the
# scratch folder, runs timed under GNU time, rounds of interleaved runs and their medians.
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY (a wrenfold built
# elsewhere, used as it is), WF_BENCH_KEEP=1 keeps the scratch folder.

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timer=/usr/bin/time

# Stops the benchmark with a hint when a reference tool is missing: bench_need COMMAND PACKAGE.
bench_need() {
    command -v "$1" >/dev/null || { echo "needs $1 (Debian package: $2)" >&2; exit 2; }
}

bench_need_timer() {
    [ -x "$timer" ] || { echo "needs GNU time at $timer (Debian package: time)" >&2; exit 2; }
}

# Builds wrenfold in Release and sets wf to it, unless WF_BENCH_BINARY names one.
bench_build() {
    if [ -n "${WF_BENCH_BINARY:-}" ]; then
        wf="$WF_BENCH_BINARY"
        return
    fi
    local build="${WF_BENCH_BUILD_DIR:-$repo/build/benchrel}"
    echo "== building the Release binary in $build"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_BENCH=ON -DWF_BUILD_TESTS=OFF \
        >/dev/null
    ninja -C "$build" -j3 wrenfold >/dev/null
    # shellcheck disable=SC2034  # for the benchmark that sources this file
    wf="$build/wrenfold"
}

# Makes the scratch folder work, removed on exit: bench_workdir NAME.
bench_workdir() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/wf_$1_bench.XXXXXX")"
    if [ "${WF_BENCH_KEEP:-0}" != 1 ]; then
        trap 'rm -rf "$work"' EXIT
    else
        echo "keeping $work"
    fi
}

# Runs a command under GNU time and appends "seconds peak_kb page_faults" to $work/NAME.results;
# the run's own figures stay in $work/NAME.time. The seconds are read from the shell's clock in
# microseconds (GNU time gives hundredths, too coarse for runs of a few milliseconds), so they
# include the start of GNU time itself, alike for every command measured. Returns the command's
# exit status, so that a caller can record it (GNU time puts a line of its own before the figures
# of a failed run): measure NAME COMMAND...
measure() {
    measured="$1"
    shift
    local status=0 start="$EPOCHREALTIME" end
    "$timer" -f "%M %R" -o "$work/$measured.time" "$@" || status=$?
    end="$EPOCHREALTIME"
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(tail -n 1 "$work/$measured.time")" \
        >>"$work/$measured.results"
    return "$status"
}

# The wall seconds of the last run of NAME.
last_seconds() { tail -n 1 "$work/$1.results" | cut -d' ' -f1; }

# Runs each step once, in turn, and sets round_line to "LABEL SECONDS s, ..."; a step is a command
# that times one run with measure: bench_steps LABEL STEP [LABEL STEP ...]
bench_steps() {
    local i step_at
    round_line=""
    for ((i = 1; i < $#; i += 2)); do
        step_at=$((i + 1))
        ${!step_at}
        round_line+="${round_line:+, }${!i} $(last_seconds "$measured") s"
    done
}

# Runs the steps ROUNDS times and prints each round's seconds:
#   bench_rounds ROUNDS LABEL STEP [LABEL STEP ...]
bench_rounds() {
    local rounds="$1" r
    shift
    for ((r = 1; r <= rounds; ++r)); do
        bench_steps "$@"
        echo "round $r: $round_line"
    done
}

# The median of one column of $work/NAME.results, one of the measured values (the lower middle one
# of an even count): median NAME [COLUMN]; column 1 is the seconds, 2 the peak kB, 3 the page faults.
median() {
    cut -d' ' -f"${2:-1}" "$work/$1.results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The machine's load, before the rounds (with its processor count) or after them: bench_load WHEN.
bench_load() {
    local processors=""
    [ "$1" = before ] && processors=" on $(nproc) processors"
    echo "== load $1: $(cut -d' ' -f1-3 /proc/loadavg)$processors"
}

# shellcheck shell=bash
# Shared steps of the shell benchmarks, sourced after `set -euo pipefail`: the Release build and the
# scratch folder here; timed runs, the order of interleaved rounds, medians, ratios and the load
# line come from bench/benchlib.py, which the Python benchmarks share.
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY (a wrenfold built
# elsewhere, used as it is), WF_BENCH_KEEP=1 keeps the scratch folder.

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timer=/usr/bin/time
benchlib() { python3 "$repo/bench/benchlib.py" "$@"; }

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

# Runs a command under GNU time and appends "seconds peak_kb page_faults" to $work/NAME.results.
# Returns the command's exit status, so that a caller can record it: measure NAME COMMAND...
measure() {
    measured="$1"
    shift
    benchlib measure "$work/$measured.results" -- "$@"
}

# The wall seconds of the last run of NAME.
last_seconds() { tail -n 1 "$work/$1.results" | cut -d' ' -f1; }

# Runs each step once, in the order of round ROUND, and sets round_line to "LABEL SECONDS s, ..."
# in the order given; a step is a command that times one run with measure:
#   bench_steps ROUND LABEL STEP [LABEL STEP ...]
bench_steps() {
    local round="$1" k
    [[ "$round" =~ ^[0-9]+$ ]] || { echo "bench_steps: the round number comes first, not '$round'" >&2; exit 2; }
    shift
    local -a labels=() steps=() order seconds=()
    while (($#)); do
        labels+=("$1")
        steps+=("$2")
        shift 2
    done
    read -ra order <<<"$(benchlib order "$round" "${#steps[@]}")"
    for k in "${order[@]}"; do
        ${steps[k]}
        seconds[k]="$(last_seconds "$measured")"
    done
    round_line=""
    for k in "${!labels[@]}"; do
        round_line+="${round_line:+, }${labels[k]} ${seconds[k]} s"
    done
}

# Runs the steps ROUNDS times and prints each round's seconds:
#   bench_rounds ROUNDS LABEL STEP [LABEL STEP ...]
bench_rounds() {
    local rounds="$1" r
    shift
    for ((r = 1; r <= rounds; ++r)); do
        bench_steps "$((r - 1))" "$@"
        echo "round $r: $round_line"
    done
}

# The median of one column of $work/NAME.results, as written there (the lower middle one of an
# even count): median NAME [COLUMN]; column 1 is the seconds, 2 the peak kB, 3 the page faults.
median() { benchlib median "$work/$1.results" "${2:-1}"; }

# VALUE over REFERENCE with DIGITS decimals (default 2), 0 when REFERENCE is 0; with TARGET,
# followed by "  MISSED" when above it: bench_ratio VALUE REFERENCE [DIGITS [TARGET]]
bench_ratio() { benchlib ratio "$@"; }

# The machine's load, before the rounds (with its processor count) or after them: bench_load WHEN.
bench_load() { benchlib load "$1"; }

# The table of a bench that times N and 8N of something: its header, then one row per command
# with the medians of NAME<small> and NAME<large> and the second over the first (with TARGET,
# marked "  MISSED" above it), then optionally their ratios to the reference's row.
#   bench_growth_header ROUNDS SMALL LARGE
#   bench_growth_row LABEL NAME SMALL LARGE [TARGET]
#   bench_growth_reference_row LABEL NAME REFERENCE SMALL LARGE
bench_growth_header() {
    printf '\n%-36s %12s %12s %14s\n' "medians of $1 rounds" "N=$2" "8N=$3" "8N over N"
}
bench_growth_row() {
    local n_s n8_s
    n_s="$(median "$2$3")"
    n8_s="$(median "$2$4")"
    printf '%-36s %12s %12s %14s\n' "$1" "$n_s" "$n8_s" "$(bench_ratio "$n8_s" "$n_s" 2 ${5:+"$5"})"
}
bench_growth_reference_row() {
    printf '%-36s %12s %12s\n' "$1" "$(bench_ratio "$(median "$2$4")" "$(median "$3$4")")" \
        "$(bench_ratio "$(median "$2$5")" "$(median "$3$5")")"
}

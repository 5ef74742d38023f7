#!/usr/bin/env bash
# Times "-replaceMediaAndFixPrproj" on a generated project of more than 200 MB of XML next to
# `zcat project | gzip -6 > out` (the same inflate and deflate, nothing in between) in the same
# run, and prints the wall-time ratio and the command's peak resident memory over the XML size.
# The actions are the ones the rewrite applies today: fixProductionRef.
#
# Usage: bench/rewrite_bench.sh [rounds]      (default 3 rounds, interleaved, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_GENERATOR_ARGS (extra
# arguments for make_big_project.py), WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

rounds="${1:-3}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WF_BENCH_BUILD_DIR:-$repo/build/benchrel}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "needs GNU time at $timer (Debian package: time)" >&2; exit 2; }

echo "== building the Release binary in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_BENCH=ON -DWF_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j3 wrenfold >/dev/null
wf="$build/wrenfold"

work="$(mktemp -d "${TMPDIR:-/tmp}/wf_rewrite_bench.XXXXXX")"
if [ "${WF_BENCH_KEEP:-0}" != 1 ]; then
    trap 'rm -rf "$work"' EXIT
else
    echo "keeping $work"
fi
mkdir -p "$work/home/data"

echo "== generating the project"
# shellcheck disable=SC2086  # the extra arguments are meant to be split
python3 "$repo/bench/make_big_project.py" "$work/big.prproj" ${WF_BENCH_GENERATOR_ARGS:-} | tee "$work/generated.txt"
xml_bytes="$(sed -n 's/^xml_bytes=//p' "$work/generated.txt")"
echo "project: $(stat -c %s "$work/big.prproj") bytes of gzip, $xml_bytes bytes of XML"
echo '{"bench": [{"action": "fixProductionRef"}]}' >"$work/actions.json"

# Runs a command under GNU time; appends "seconds peak_kb" to the named result file.
measure() {
    local name="$1"
    shift
    "$timer" -f "%e %M" -o "$work/$name.time" "$@"
    cat "$work/$name.time" >>"$work/$name.results"
}

run_wf() {
    rm -f "$work/out.prproj" "$work/results.json"
    measure rewrite env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -replaceMediaAndFixPrproj \
        "$work/big.prproj" "$work/out.prproj" "$work/actions.json" "$work/results.json" >"$work/rewrite.out"
    [ -s "$work/out.prproj" ] || { echo "no output project" >&2; exit 1; }
}

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
gzip -dc "$work/big.prproj" >/dev/null  # warm the page cache
for ((r = 1; r <= rounds; ++r)); do
    measure pipeline sh -c "zcat '$work/big.prproj' | gzip -6 > '$work/ref.prproj'"
    run_wf
    echo "round $r: zcat | gzip -6 $(cut -d' ' -f1 "$work/pipeline.time") s," \
        "rewrite $(cut -d' ' -f1 "$work/rewrite.time") s"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
cmp <(gzip -dc "$work/big.prproj") <(gzip -dc "$work/out.prproj") >/dev/null &&
    echo "output inflates to the input (the generated project holds no production reference)"

median() {  # column of a results file
    cut -d' ' -f"$2" "$work/$1.results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ref_s="$(median pipeline 1)"
s="$(median rewrite 1)"
kb="$(median rewrite 2)"
printf '\n%-30s %10s %14s %12s %14s\n' "request" "seconds" "x pipeline" "peak MB" "x XML size"
printf '%-30s %10s %14s %12s %14s\n' "zcat | gzip -6" "$ref_s" "1.00" "-" "-"
awk -v s="$s" -v g="$ref_s" -v kb="$kb" -v x="$xml_bytes" 'BEGIN {
    printf "%-30s %10.2f %14.2f %12.1f %14.2f\n", "rewrite, fixProductionRef", s, (g > 0 ? s / g : 0),
        kb * 1024 / 1e6, kb * 1024 / x }'
echo "target: at most 1.00 x the pipeline (medians of $rounds rounds)"

#!/usr/bin/env bash
# Times "-getProjectInfos" on a generated project of more than 200 MB of XML next to `gzip -dc`
# of the same project, in the same run, and prints two ratios: the command's wall time over
# gzip's, and the command's peak resident memory over the XML size.
#
# Usage: bench/getProjectInfos_bench.sh [rounds]      (default 3 rounds, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_GENERATOR_ARGS (extra
# arguments for make_big_project.py, e.g. "--media 500 --sequences 40" for a quick try),
# WF_BENCH_KEEP=1 keeps the temporary folder. Settings of the C library's heap reach the command
# through the environment, e.g. GLIBC_TUNABLES=glibc.malloc.hugetlb=1 to try transparent huge pages.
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

work="$(mktemp -d "${TMPDIR:-/tmp}/wf_getProjectInfos_bench.XXXXXX")"
if [ "${WF_BENCH_KEEP:-0}" != 1 ]; then
    trap 'rm -rf "$work"' EXIT
else
    echo "keeping $work"
fi
mkdir -p "$work/home/data"

echo "== generating the project"
# shellcheck disable=SC2086  # the extra arguments are meant to be split
python3 "$repo/bench/make_big_project.py" "$work/big.prproj" --seq-list "$work/top.txt" \
    ${WF_BENCH_GENERATOR_ARGS:-} | tee "$work/generated.txt"
xml_bytes="$(sed -n 's/^xml_bytes=//p' "$work/generated.txt")"
top="$(cat "$work/top.txt")"
echo "project: $(stat -c %s "$work/big.prproj") bytes of gzip, $xml_bytes bytes of XML"

# Two requests: every sequence, and the used state from the top of the nested tree.
write_options() {  # name fromSeqList seqList onlyUsedElements
    cat >"$work/$1.options.json" <<EOF
{"projectPath": "$work/big.prproj",
 "projectInfosResultPath": "$work/$1.projectInfos.json",
 "binInfosResultPath": "$work/$1.bins.json",
 "sequenceTreeInfosResultPath": "$work/$1.sequenceTree.json",
 "onlyUsedElements": $4, "fromSeqList": $2, "seqList": $3,
 "nestedSeqEntirelyUsed": false, "multicamEntirelyUsed": false, "multicamOnlyUsedAngle": true,
 "getNestedSequencesInfos": true, "discardMutedTracks": true, "discardDisabledTimelineClips": true,
 "commandID": "bench_$1", "fillPrProIDs": true, "qvWarpAllInfos": true}
EOF
}
write_options all false '[]' false
write_options top true "[\"$top\"]" true

# Runs a command under GNU time; appends "seconds peak_kb" to the named result file.
measure() {
    local name="$1"
    shift
    "$timer" -f "%e %M" -o "$work/$name.time" "$@"
    cat "$work/$name.time" >>"$work/$name.results"
}

run_wf() {
    rm -f "$work/$1.projectInfos.json"
    measure "$1" env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -getProjectInfos \
        "$work/$1.options.json" >"$work/$1.out"
    [ -s "$work/$1.projectInfos.json" ] || { echo "no result file for $1" >&2; exit 1; }
}

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
gzip -dc "$work/big.prproj" >/dev/null  # warm the page cache
for ((r = 1; r <= rounds; ++r)); do
    measure gzip sh -c "gzip -dc '$work/big.prproj' > /dev/null"
    run_wf all
    run_wf top
    echo "round $r: gzip $(cut -d' ' -f1 "$work/gzip.time") s," \
        "all $(cut -d' ' -f1 "$work/all.time") s, top $(cut -d' ' -f1 "$work/top.time") s"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() {  # column of a results file
    cut -d' ' -f"$2" "$work/$1.results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
gzip_s="$(median gzip 1)"
printf '\n%-34s %10s %12s %12s %14s\n' "request" "seconds" "x gzip -dc" "peak MB" "x XML size"
printf '%-34s %10s %12s %12s %14s\n' "gzip -dc" "$gzip_s" "1.00" "-" "-"
for name in all top; do
    s="$(median "$name" 1)"
    kb="$(median "$name" 2)"
    label="every sequence"
    [ "$name" = top ] && label="used from the top sequence"
    awk -v n="$label" -v s="$s" -v g="$gzip_s" -v kb="$kb" -v x="$xml_bytes" 'BEGIN {
        printf "%-34s %10.2f %12.2f %12.1f %14.2f\n", n, s, (g > 0 ? s / g : 0), kb * 1024 / 1e6, kb * 1024 / x }'
done
echo "targets: at most 3.00 x gzip -dc, under 2.00 x the XML size (medians of $rounds rounds)"

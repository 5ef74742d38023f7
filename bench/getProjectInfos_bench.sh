#!/usr/bin/env bash
# Times "-getProjectInfos" on three generated projects (about 239 MB, 52 MB and 1.7 MB of XML)
# and on the real projects of the shared fixtures next to `gzip -dc` and `igzip -dc` (ISA-L: the
# floor, the inflate alone) of the same project, interleaved in the same run, and prints per
# project and request: the command's wall time over each reference, its peak resident memory
# over the XML size, and its page faults. The generated projects are asked for every sequence
# ("all") and for the used state from the top of their nested tree ("top"), the real ones for
# every sequence. Every run's outputs (three result files, standard output and error, exit
# code, temporary XML) are hashed and compared with bench/getProjectInfos_outputs.sha256, taken
# before the speed work on the converter and the reader: a difference fails the benchmark.
#
# Usage: bench/getProjectInfos_bench.sh [rounds]      (default 5 rounds, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY (a wrenfold built
# elsewhere, used as it is), WF_BENCH_PROJECTS (default "big mid small real"; "real" is every
# project in $WF_SHARED_FIXTURES/prproj, default ../shared/fixtures beside the repository,
# skipped with a message when absent), WF_BENCH_KEEP=1 keeps the temporary folder,
# WF_BENCH_RECORD=1 rewrites the kept hashes of this run's projects from this build. Settings of
# the C library's heap reach the command through the environment, e.g.
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1.
set -euo pipefail

rounds="${1:-5}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
kept="$repo/bench/getProjectInfos_outputs.sha256"
bench_need_timer
bench_need igzip isal
bench_build
bench_workdir getProjectInfos
mkdir -p "$work/home/data"
cache="$work/home/data/Quorvane/Wrenfold/Cache"

generator_args() {
    case "$1" in
    big) echo "" ;;
    mid) echo "--media 1000 --sequences 64" ;;
    small) echo "--media 40 --sequences 2" ;;
    esac
}

# Two requests per project: every sequence, and the used state from the top of the nested tree.
write_options() {  # project name fromSeqList seqList onlyUsedElements
    cat >"$work/$2.options.json" <<EOF
{"projectPath": "$work/$1.prproj",
 "projectInfosResultPath": "$work/$2.projectInfos.json",
 "binInfosResultPath": "$work/$2.bins.json",
 "sequenceTreeInfosResultPath": "$work/$2.sequenceTree.json",
 "onlyUsedElements": $5, "fromSeqList": $3, "seqList": $4,
 "nestedSeqEntirelyUsed": false, "multicamEntirelyUsed": false, "multicamOnlyUsedAngle": true,
 "getNestedSequencesInfos": true, "discardMutedTracks": true, "discardDisabledTimelineClips": true,
 "commandID": "bench_$2", "fillPrProIDs": true, "qvWarpAllInfos": true}
EOF
}

# The requests of each project, and the projects of this run (a real one is named after its file).
requests_of() { case "$1" in real-*) echo all ;; *) echo all top ;; esac; }
fixtures="${WF_SHARED_FIXTURES:-$repo/../shared/fixtures}/prproj"
projects=""
for p in ${WF_BENCH_PROJECTS:-big mid small real}; do
    if [ "$p" != real ]; then
        projects+=" $p"
    elif compgen -G "$fixtures/*.prproj" >/dev/null; then
        for f in "$fixtures"/*.prproj; do projects+=" real-$(basename "$f" .prproj)"; done
    else
        echo "== no real projects in $fixtures: their rows are left out"
    fi
done
projects="${projects# }"
for p in $projects; do
    case "$p" in
    real-*)
        cp "$fixtures/${p#real-}.prproj" "$work/$p.prproj"
        gzip -dc "$work/$p.prproj" | wc -c >"$work/$p.xml_bytes"
        ;;
    *)
        echo "== generating the $p project"
        # shellcheck disable=SC2046  # the arguments are meant to be split
        python3 "$repo/bench/make_big_project.py" "$work/$p.prproj" --seq-list "$work/$p.top" \
            $(generator_args "$p") >"$work/$p.generated.txt"
        sed -n 's/^xml_bytes=//p' "$work/$p.generated.txt" >"$work/$p.xml_bytes"
        write_options "$p" "$p-top" true "[\"$(cat "$work/$p.top")\"]" true
        ;;
    esac
    echo "$p: $(stat -c %s "$work/$p.prproj") bytes of gzip, $(cat "$work/$p.xml_bytes") bytes of XML"
    write_options "$p" "$p-all" false '[]' false
done

# The hashes of one run's outputs, the folder of the run written as @WORK@.
output_hashes() {  # name exit-code
    local name="$1" f
    echo "$name exit $2"
    for f in "$work/$name.out" "$work/$name.err" "$work/$name.projectInfos.json" "$work/$name.bins.json" \
        "$work/$name.sequenceTree.json" "$cache/prprojXMLTemp_bench_$name.xml"; do
        echo "$name ${f##*.} $(sed "s#$work#@WORK@#g" "$f" | sha256sum | cut -d' ' -f1) $(basename "$f" | sed "s#$name#@#")"
    done
}

run_wf() {
    rm -f "$work/$1.projectInfos.json"
    local code=0
    # The settings reach the command through the environment of the call, with no program
    # started in between, as the references start straight under GNU time.
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" measure "$1" "$wf" -getProjectInfos \
        "$work/$1.options.json" >"$work/$1.out" 2>"$work/$1.err" || code=$?
    output_hashes "$1" "$code" >"$work/$1.hashes"
}

run_reference() {  # tool project
    measure "$2-$1" "$1" -dc "$work/$2.prproj" >/dev/null
}

bench_load before
for ((r = 1; r <= rounds; ++r)); do
    for p in $projects; do
        gzip -dc "$work/$p.prproj" >/dev/null  # warm the page cache
        steps=(gzip "run_reference gzip $p" igzip "run_reference igzip $p")
        for name in $(requests_of "$p"); do steps+=("$name" "run_wf $p-$name"); done
        bench_steps "$((r - 1))" "${steps[@]}"
        echo "round $r $p: $round_line"
    done
done
bench_load after

cat "$work"/*.hashes | sort >"$work/outputs.sha256"
# Only the projects of this run are compared or recorded.
pattern="^($(echo "$projects" | tr ' ' '|'))-(all|top) "
if [ "${WF_BENCH_RECORD:-0}" = 1 ]; then
    { [ -f "$kept" ] && grep -Ev "$pattern" "$kept"; cat "$work/outputs.sha256"; } | sort >"$work/kept.sha256"
    cp "$work/kept.sha256" "$kept"
    echo "== output hashes of this run's projects recorded in $kept"
fi
# Each request's outputs against the kept hashes: "same", "DIFFER" or "unkept" (none kept); a
# difference is shown on standard error and fails the benchmark.
differ=0
outputs_check() {  # request
    if ! grep -q "^$1 " "$kept" 2>/dev/null; then
        echo unkept
    elif diff -u <(grep "^$1 " "$kept") <(grep "^$1 " "$work/outputs.sha256") >&2; then
        echo same
    else
        echo DIFFER
    fi
}

printf '\n%-30s %9s %7s %7s %8s %6s %7s %s\n' "request" "seconds" "x gzip" "x igzip" "peak MB" "x XML" "faults" \
    "outputs"
for p in $projects; do
    g="$(median "$p-gzip" 1)"
    i="$(median "$p-igzip" 1)"
    x="$(cat "$work/$p.xml_bytes")"
    printf '%-30s %9s %7s %7s\n' "$p: gzip -dc" "$g" "1.00" "-"
    printf '%-30s %9s %7s %7s\n' "$p: igzip -dc" "$i" "-" "1.00"
    for name in $(requests_of "$p"); do
        check="$(outputs_check "$p-$name")"
        [ "$check" = DIFFER ] && differ=1
        s="$(median "$p-$name" 1)"
        kb="$(median "$p-$name" 2)"
        awk -v n="$p: $name" -v s="$s" -v rg="$(bench_ratio "$s" "$g")" -v ri="$(bench_ratio "$s" "$i")" -v kb="$kb" \
            -v x="$(bench_ratio "$((kb * 1024))" "$x")" -v f="$(median "$p-$name" 3)" -v c="$check" 'BEGIN {
            printf "%-30s %9.4f %7s %7s %8.1f %6s %7d %s\n", n, s, rg, ri, kb * 1024 / 1e6, x, f, c }'
    done
done
echo "targets: big all at most 1.4 x gzip -dc; projects of 20-50 MB at most 1.2 x; the 1.7 MB one (small) at"
echo "most 1.4 x; peak memory at most 1.6 x the XML size"
echo "(medians of $rounds interleaved rounds; a loaded machine inflates every ratio)"
if [ "$differ" = 1 ]; then
    echo "== OUTPUTS DIFFER from the kept hashes" >&2
    exit 1
fi

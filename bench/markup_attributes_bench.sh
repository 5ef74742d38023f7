#!/usr/bin/env bash
# Times the project commands on a project whose one element holds N attributes, and 8 N, next to
# Python's expat parser reading the same XML (`zcat | python3 -c ...`, a parser that checks every
# name once) in the same run, interleaved: "-getProjectInfos" and "-replaceMediaAndFixPrproj" with
# an empty group of actions (the whole rewrite: inflate, markup check, both passes, deflate).
# Prints the medians, each size beside expat, and how much longer 8 N attributes take than N: a
# markup check linear in the attributes of a tag takes about 8 times as long.
#
# Usage: bench/markup_attributes_bench.sh [rounds]      (default 5 rounds, medians reported)
# Environment: WF_BENCH_ATTRIBUTES (N, default 5000: tags of 5,000 and 40,000 attributes),
# WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY, WF_BENCH_KEEP=1 keeps the
# temporary folder.
set -euo pipefail

rounds="${1:-5}"
small="${WF_BENCH_ATTRIBUTES:-5000}"
large="$((small * 8))"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_build
bench_workdir markup_attributes
mkdir -p "$work/home/data"

echo "== generating the projects"
for n in "$small" "$large"; do
    python3 - "$n" "$work/tag$n.prproj" <<'PY'
import gzip, sys
n, path = int(sys.argv[1]), sys.argv[2]
attributes = "".join(' Attribute%d="%d"' % (k, k) for k in range(n))
with gzip.open(path, "wb", compresslevel=6) as out:
    out.write(('<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n'
               '\t<Settings%s/>\n</PremiereData>\n' % attributes).encode())
PY
    cat >"$work/options$n.json" <<EOF
{"projectPath": "$work/tag$n.prproj",
 "projectInfosResultPath": "$work/infos$n.json", "binInfosResultPath": "$work/bins$n.json",
 "sequenceTreeInfosResultPath": "$work/tree$n.json",
 "onlyUsedElements": false, "fromSeqList": false, "seqList": [],
 "nestedSeqEntirelyUsed": false, "multicamEntirelyUsed": false, "multicamOnlyUsedAngle": true,
 "getNestedSequencesInfos": true, "discardMutedTracks": true, "discardDisabledTimelineClips": true,
 "commandID": "bench$n", "fillPrProIDs": true}
EOF
    echo "tag$n.prproj: $(stat -c %s "$work/tag$n.prproj") bytes of gzip, $(gzip -dc "$work/tag$n.prproj" | wc -c) of XML"
done
echo '{"bench": []}' >"$work/actions.json"

home=(env HOME="$work/home" XDG_DATA_HOME="$work/home/data")
run_infos() { measure "infos$1" "${home[@]}" "$wf" -getProjectInfos "$work/options$1.json" >/dev/null; }
run_rewrite() {
    rm -f "$work/out$1.prproj" "$work/results$1.json"
    measure "rewrite$1" "${home[@]}" "$wf" -replaceMediaAndFixPrproj "$work/tag$1.prproj" "$work/out$1.prproj" \
        "$work/actions.json" "$work/results$1.json" >/dev/null
}
run_expat() {
    measure "expat$1" sh -c "zcat '$work/tag$1.prproj' | python3 -c 'import sys, xml.parsers.expat as e; \
e.ParserCreate().ParseFile(sys.stdin.buffer)'"
}
infos_small() { run_infos "$small"; }
infos_large() { run_infos "$large"; }
rewrite_small() { run_rewrite "$small"; }
rewrite_large() { run_rewrite "$large"; }
expat_small() { run_expat "$small"; }
expat_large() { run_expat "$large"; }

bench_load before
bench_rounds "$rounds" "infos N" infos_small "infos 8N" infos_large "rewrite N" rewrite_small \
    "rewrite 8N" rewrite_large "expat N" expat_small "expat 8N" expat_large
bench_load after
for n in "$small" "$large"; do
    cmp <(gzip -dc "$work/out$n.prproj") <(gzip -dc "$work/tag$n.prproj") >/dev/null ||
        { echo "the rewrite of $n attributes changed the project" >&2; exit 1; }
done

bench_growth_header "$rounds" "$small" "$large"
bench_growth_row "zcat | python3 expat (reference)" expat "$small" "$large"
bench_growth_row -getProjectInfos infos "$small" "$large" 10
bench_growth_reference_row "  x reference" infos expat "$small" "$large"
bench_growth_row -replaceMediaAndFixPrproj rewrite "$small" "$large" 10
bench_growth_reference_row "  x reference" rewrite expat "$small" "$large"
echo "target: 8N over N at most about 10 for both commands"

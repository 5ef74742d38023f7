#!/usr/bin/env bash
# Times "-replaceMediaAndFixPrproj" on a generated project of more than 200 MB of XML next to
# `zcat project | gzip -6 > out` (the same inflate and deflate, nothing in between) in the same
# run, and prints the wall-time ratio and the command's peak resident memory over the XML size.
# Two requests, each beside the same pipeline: "fixProductionRef" alone, and the structural
# repairs together: 500 "restoreAudioChannelGroups_projectItem" (each stereo group split into one
# group per channel, with the scan for the highest ObjectID), a "setSeqTrackOrder" reversing the
# video tracks of the top sequence, and "unMergeClipsAll". Beside them a relink of 1,000 items
# ("replaceMediaPath" with "fixSubclip" and "fixMarkers_projectItem" of the same items, and
# "removeMediaHistory"), and "-replaceStringByAnother -checkReversedSep" of the media folder. And the
# track-item fixes: 1,000 "fixKeyFrames_trackItem" and 1,000 "setTrackItemInfos" moving the in
# point of track items that carry motion keyframes one frame later.
#
# Usage: bench/rewrite_bench.sh [rounds]      (default 3 rounds, interleaved, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_GENERATOR_ARGS (extra
# arguments for make_big_project.py), WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

rounds="${1:-3}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_build
bench_workdir rewrite
mkdir -p "$work/home/data"

echo "== generating the project"
# shellcheck disable=SC2086  # the extra arguments are meant to be split
python3 "$repo/bench/make_big_project.py" "$work/big.prproj" --channel-groups \
    --track-fix-actions "$work/track_fixes.json" ${WF_BENCH_GENERATOR_ARGS:-} |
    tee "$work/generated.txt"
xml_bytes="$(sed -n 's/^xml_bytes=//p' "$work/generated.txt")"
echo "project: $(stat -c %s "$work/big.prproj") bytes of gzip, $xml_bytes bytes of XML"
echo '{"bench": [{"action": "fixProductionRef"}]}' >"$work/productionRef.json"
python3 -c 'import json, sys; print(json.dumps({"bench": json.load(open(sys.argv[1]))}))' \
    "$work/track_fixes.json" >"$work/trackItems.json"
media_count="$(sed -n 's/^media=//p' "$work/generated.txt")"
PYTHONPATH="$repo/bench" python3 - "$media_count" >"$work/structure.json" <<'PY'
import json, sys
from make_big_project import uid
items = min(500, int(sys.argv[1]))
restore = [{"action": "restoreAudioChannelGroups_projectItem", "itemID": uid(3, i),
            "groups": [{"type": 0, "channels": [0, 0]}, {"type": 0, "channels": [0, 1]}],
            "sourceClipChannelCounts": [2]} for i in range(items)]
order = {"action": "setSeqTrackOrder", "sequenceID": uid(10, 0), "videoTrack_fromOldIndexToNew": [2, 1, 0]}
print(json.dumps({"bench": restore + [order, {"action": "unMergeClipsAll"}]}))
PY
# The first 1,000 media of the generated project, by the generator's own naming.
PYTHONPATH="$repo/bench" python3 - "$media_count" >"$work/relink.json" <<'PY'
import json, sys
from make_big_project import media_name, uid
actions = []
for i in range(min(1000, int(sys.argv[1]))):
    old = "/Volumes/RAID/Shoot Day %02d/Card %03d/%s" % (i % 30, i % 211, media_name(i))
    actions += [
        {"action": "replaceMediaPath", "projectItemID": uid(3, i), "input_file": old,
         "output_file": "E:/Relinked & Co/%04d/%s" % (i, media_name(i)), "isFileProjectItem": False},
        {"action": "fixSubclip", "projectItemID": uid(3, i), "input_file": old},
        {"action": "fixMarkers_projectItem", "itemID": uid(3, i), "input_file": old, "ticksShift": 1000}]
print(json.dumps({"relink": actions + [{"action": "removeMediaHistory"}]}))
PY

run_wf() {  # request name (its actions are $work/<name>.json)
    rm -f "$work/out.prproj" "$work/results.json"
    measure "$1" env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -replaceMediaAndFixPrproj \
        "$work/big.prproj" "$work/out.prproj" "$work/$1.json" "$work/results.json" >"$work/rewrite.out"
    [ -s "$work/out.prproj" ] || { echo "no output project" >&2; exit 1; }
}

run_replace_string() {
    rm -f "$work/replaced.prproj"
    measure replaceString env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -replaceStringByAnother \
        "$work/big.prproj" "$work/replaced.prproj" "/Volumes/RAID" "E:/Moved & Co" -checkReversedSep
    [ -s "$work/replaced.prproj" ] || { echo "no replaced project" >&2; exit 1; }
}

run_pipeline() { measure pipeline sh -c "zcat '$work/big.prproj' | gzip -6 > '$work/ref.prproj'"; }

run_production_ref() {
    run_wf productionRef
    cmp <(gzip -dc "$work/big.prproj") <(gzip -dc "$work/out.prproj") >/dev/null ||
        echo "fixProductionRef changed the project" >&2
}

run_structure() {
    run_wf structure
    cp "$work/results.json" "$work/structure.results.json"
}

run_relink() {
    run_wf relink
    grep -c '"success": true' "$work/results.json" >"$work/relink.successes" || true
}

run_track_items() {
    run_wf trackItems
    cp "$work/results.json" "$work/trackItems.results.json"
}

bench_load before
gzip -dc "$work/big.prproj" >/dev/null  # warm the page cache
bench_rounds "$rounds" "zcat | gzip -6" run_pipeline fixProductionRef run_production_ref structure run_structure \
    relink run_relink replaceString run_replace_string trackItems run_track_items
bench_load after
echo "relink: $(cat "$work/relink.successes") results with \"success\": true (the generated media have no" \
    "boundaries nor markers, so only the paths and the history change)"
for request in trackItems structure; do
    python3 - "$request" "$work/$request.results.json" <<'PY'
import collections, json, sys
results = json.load(open(sys.argv[2]))
counts = collections.Counter((r["action"], r["success"]) for group in results.values() for r in group)
print(sys.argv[1] + " results:", dict(counts))
PY
done

ref_s="$(median pipeline 1)"
printf '\n%-40s %10s %12s %10s %12s\n' "request" "seconds" "x pipeline" "peak MB" "x XML size"
printf '%-40s %10s %12s %10s %12s\n' "zcat | gzip -6" "$ref_s" "1.00" "-" "-"
for request in productionRef structure relink replaceString trackItems; do
    s="$(median "$request" 1)"
    kb="$(median "$request" 2)"
    awk -v name="rewrite, $request" -v s="$s" -v r="$(bench_ratio "$s" "$ref_s")" -v kb="$kb" \
        -v x="$(bench_ratio "$((kb * 1024))" "$xml_bytes")" 'BEGIN {
        printf "%-40s %10.2f %12s %10.1f %12s\n", name, s, r, kb * 1024 / 1e6, x }'
done
echo "target: each at most 1.00 x the pipeline (medians of $rounds rounds)"

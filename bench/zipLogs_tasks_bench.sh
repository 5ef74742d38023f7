#!/usr/bin/env bash
# Times "-zipLogs" on an application-data folder holding 300 panel tasks (3 queues of 100 in
# Queue/Panel, data files of 1 to 4 MB, logging INFO so the task history table is built) next to
# `jq empty` over the same data files, in the same run, interleaved. Each round runs jq, then
# wrenfold with no task-summary cache (cold: every data file parsed), then wrenfold again with the
# cache it just wrote (warm: no data file parsed). Prints the median wall times and the ratios
# cold/jq (target <= 0.5) and warm/jq (target <= 0.1).
#
# Usage: bench/zipLogs_tasks_bench.sh [rounds]      (default 5 rounds, median reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_TASKS (default 300),
# WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

rounds="${1:-5}"
tasks="${WF_BENCH_TASKS:-300}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_need jq jq
bench_build
bench_workdir zipLogs_tasks
app="$work/home/data/Quorvane/Wrenfold"
mkdir -p "$app/Logs" "$app/Queue/Panel"
printf '[General]\nlogging=INFO\n' >"$app/Wrenfold_options.ini"
cache="$app/ZipLogsTasksSummaryCache.txt"

echo "== generating $tasks panel tasks"
python3 - "$app/Queue/Panel" "$tasks" <<'PY'
import json, os, random, sys, time
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(28)
queues = ["A", "B", "C"]
for q in queues:
    os.makedirs(os.path.join(folder, q), exist_ok=True)

def media(n):
    return json.dumps({
        "name": "clip_%05d.mov" % n,
        "path": "C:\\Users\\editor\\Media\\Day%02d\\clip_%05d.mov" % (n % 30, n),
        "codec": rng.choice(["prores", "h264", "dnxhr", "xdcam"]),
        "duration": rng.randrange(1, 10 ** 7), "fps": 25, "used": rng.random() < 0.5,
        "inPoints": [rng.randrange(10 ** 6) for _ in range(6)],
    })

def trim(n):
    return json.dumps({"internalActions": [
        {"success": rng.random() < 0.95, "details": "trimmed %d frames of clip_%05d.mov" % (rng.randrange(9999), n)}
        for _ in range(3)]})

def exclusion(n):
    return json.dumps({"clip": {"exclusionReasonList": {rng.choice(["offline", "still", "audioOnly"]): True}}})

# Pools of ready-made entries: each file picks from them, so generating 750 MB stays quick.
pool = [media(n) for n in range(4000)]
trims = [trim(n) for n in range(2000)]
exclusions = [exclusion(n) for n in range(500)]
now = time.time()
for i in range(count):
    queue = queues[i % len(queues)]
    task_id = "task%04d_%08x" % (i, rng.randrange(1 << 32))
    target = rng.randrange(1 << 20, 4 << 20)
    head = ('{"userOptions":{"mediaProcessMode":"%s","trimTransMode":"smart","trimTransHandle":25,'
            '"transcodePreset":"ProRes 422","transcodeAudioOnlyPreset":"WAV","trimCodecsInBeta":false,'
            '"copyMode":"copy","onlyChosenSequence":true,"listOnlyChosenSequencesIndex":[0,2]},'
            % rng.choice(["trim", "transcode"]))
    parts = [head, '"projectInfos":{"ProjectItemInfos":{}, "TrackItemInfos":[], "MediaInfos":[']
    size = sum(len(p) for p in parts)
    first = True
    while size < target * 0.6:
        item = ("" if first else ",") + rng.choice(pool)
        first = False
        parts.append(item)
        size += len(item)
    parts.append(']},"trimTransActionObject":{')
    n = 0
    while size < target * 0.95:
        item = ('' if n == 0 else ',') + '"m%d":' % n + rng.choice(trims)
        n += 1
        parts.append(item)
        size += len(item)
    parts.append('},"excludedMediasObject":{')
    parts.append(",".join('"x%d":%s' % (k, rng.choice(exclusions)) for k in range(50)))
    parts.append('},"collectAndCopyActionObject":{},"replaceActionObject":{},'
                 '"resultReportFilepath":"C:\\\\Users\\\\editor\\\\report_%d.html"}' % i)
    base = os.path.join(folder, queue, task_id)
    with open(base + "_data.json", "w") as f:
        f.write("".join(parts))
    status = "finished" if rng.random() < 0.9 else "finished_error"
    with open(base + "_main.json", "w") as f:
        json.dump({"status": status, "type": rng.randrange(1, 4), "panelVersion": "3.2.1",
                   "panelBuildNumber": 412, "currentRunningSubProcess": 0,
                   "originalProjectPath": "C:\\Users\\editor\\p%d.prproj" % i}, f)
    t = now - 86400 + i * 60
    os.utime(base + "_main.json", (t, t))
PY
data_files=("$app"/Queue/Panel/*/*_data.json)
echo "data files: ${#data_files[@]}, $(cat "${data_files[@]}" | wc -c) bytes"

run_jq() {
    measure jq jq empty "${data_files[@]}"
}

run_wf() {
    rm -rf "$app/Final_Zip_To_Send"
    measure "$1" env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -zipLogs
    ls "$app/Final_Zip_To_Send/"*.zip >/dev/null || { echo "no archive written" >&2; exit 1; }
    [ "$(wc -l <"$cache")" -eq "$tasks" ] || { echo "summary cache does not hold $tasks lines" >&2; exit 1; }
}

run_cold() {
    rm -f "$cache"
    run_wf cold
}

bench_load before
cat "${data_files[@]}" >/dev/null  # warm the page cache
bench_rounds "$rounds" jq run_jq "wrenfold cold" run_cold warm "run_wf warm"
bench_load after

jq_s="$(median jq)"
cold_s="$(median cold)"
warm_s="$(median warm)"
archive="$(ls "$app/Final_Zip_To_Send/"*.zip)"
echo "archive: $(stat -c %s "$archive") bytes"
echo "median of $rounds: jq $jq_s s, wrenfold cold $cold_s s, warm $warm_s s"
read -r cold_ratio cold_missed <<<"$(bench_ratio "$cold_s" "$jq_s" 3 0.5)"
read -r warm_ratio warm_missed <<<"$(bench_ratio "$warm_s" "$jq_s" 3 0.1)"
echo "ratio cold/jq = $cold_ratio (target <= 0.5)${cold_missed:+  $cold_missed}"
echo "ratio warm/jq = $warm_ratio (target <= 0.1)${warm_missed:+  $warm_missed}"

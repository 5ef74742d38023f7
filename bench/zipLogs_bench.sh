#!/usr/bin/env bash
# Times "-zipLogs" on an application-data folder of about 400 MB (the inflated XML of a generated
# project in Cache, 200 session logs in Logs) next to `zip -r -6` of the same options file and
# folders, in the same run, interleaved, and prints the best-of-N wall times, their ratio and both
# peak resident memories.
#
# Usage: bench/zipLogs_bench.sh [rounds]      (default 3 rounds, best reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_GENERATOR_ARGS (extra
# arguments for make_big_project.py), WF_BENCH_LOG_KB (size of each log, default 1000),
# WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

rounds="${1:-3}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_need zip zip
bench_build
bench_workdir zipLogs
app="$work/home/data/Quorvane/Wrenfold"
mkdir -p "$app/Cache" "$app/Logs/ErrorSessions" "$app/Presets"
printf '[General]\nlogging=None\n' >"$app/Wrenfold_options.ini"

echo "== generating the application-data folder"
# shellcheck disable=SC2086  # the extra arguments are meant to be split
python3 "$repo/bench/make_big_project.py" "$work/big.prproj" ${WF_BENCH_GENERATOR_ARGS:-} >/dev/null
gzip -dc "$work/big.prproj" >"$app/Cache/prprojXMLTemp_bench.xml"
rm "$work/big.prproj"
python3 - "$app/Logs" "${WF_BENCH_LOG_KB:-1000}" <<'PY'
import os, random, sys
folder, kb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
units = ["commandLineManager", "qvZipLogs", "prprojXML_Tools", "fftrimMain", "wfUtils"]
for n in range(200):
    name = "Wrenfold_session%03d.log" % n if n < 190 else "ErrorSessions/panel%02d.log" % n
    target = kb * 1000 + rng.randrange(5000)
    lines, size, t = [], 0, 0
    while size < target:
        t += rng.randrange(1, 4000)
        line = "%d|INFO|%-5d|~%-2d|%-15s| step%d|Processed item %d of %d - %s\n" % (
            t, rng.randrange(100, 99999), rng.randrange(16), rng.choice(units), rng.randrange(40),
            rng.randrange(100000), 100000, "C:\\Users\\editor\\Media\\clip_%05d.mov" % rng.randrange(9999))
        lines.append(line)
        size += len(line)
    with open(os.path.join(folder, name), "w") as f:
        f.write("".join(lines))
PY
echo "folder: $(du -sb "$app" | cut -f1) bytes in $(find "$app" -type f | wc -l) files"

run_zip() {
    rm -f "$work/reference.zip"
    measure zip sh -c "cd '$app' && zip -r -6 -q '$work/reference.zip' Wrenfold_options.ini Cache Logs Presets"
}

run_wf() {
    measure wrenfold env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -zipLogs
    ls "$app/Final_Zip_To_Send/"*.zip >/dev/null || { echo "no archive written" >&2; exit 1; }
}

bench_load before
cat "$app/Cache/"* "$app/Logs/"*.log >/dev/null  # warm the page cache
bench_rounds "$rounds" zip run_zip wrenfold run_wf
bench_load after

best() { sort -n -k1,1 "$work/$1.results" | head -1; }
read -r zip_s zip_kb _ <<<"$(best zip)"
read -r wf_s wf_kb _ <<<"$(best wrenfold)"
archive="$(ls "$app/Final_Zip_To_Send/"*.zip)"
echo "archive: $(stat -c %s "$archive") bytes (zip -r -6: $(stat -c %s "$work/reference.zip") bytes)"
echo "best of $rounds: zip $zip_s s, wrenfold $wf_s s"
echo "ratio wrenfold/zip = $(bench_ratio "$wf_s" "$zip_s") (target <= 1.0)"
echo "peak memory: wrenfold $((wf_kb / 1024)) MB (target < 64 MB), zip $((zip_kb / 1024)) MB"

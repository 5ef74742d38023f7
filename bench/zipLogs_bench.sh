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
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WF_BENCH_BUILD_DIR:-$repo/build/benchrel}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "needs GNU time at $timer (Debian package: time)" >&2; exit 2; }
command -v zip >/dev/null || { echo "needs zip (Debian package: zip)" >&2; exit 2; }

echo "== building the Release binary in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_BENCH=ON -DWF_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j3 wrenfold >/dev/null
wf="$build/wrenfold"

work="$(mktemp -d "${TMPDIR:-/tmp}/wf_zipLogs_bench.XXXXXX")"
if [ "${WF_BENCH_KEEP:-0}" != 1 ]; then
    trap 'rm -rf "$work"' EXIT
else
    echo "keeping $work"
fi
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

# Runs a command under GNU time; keeps "seconds peak_kb".
measure() {
    local name="$1"
    shift
    "$timer" -f "%e %M" -o "$work/$name.time" "$@"
    cat "$work/$name.time" >>"$work/$name.results"
}

run_zip() {
    rm -f "$work/reference.zip"
    measure zip sh -c "cd '$app' && zip -r -6 -q '$work/reference.zip' Wrenfold_options.ini Cache Logs Presets"
}

run_wf() {
    measure wrenfold env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -zipLogs
    ls "$app/Final_Zip_To_Send/"*.zip >/dev/null || { echo "no archive written" >&2; exit 1; }
}

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
cat "$app/Cache/"* "$app/Logs/"*.log >/dev/null  # warm the page cache
for ((r = 1; r <= rounds; ++r)); do
    run_zip
    run_wf
    echo "round $r: zip $(cut -d' ' -f1 "$work/zip.time") s, wrenfold $(cut -d' ' -f1 "$work/wrenfold.time") s"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

best() { sort -n -k1,1 "$work/$1.results" | head -1; }
read -r zip_s zip_kb <<<"$(best zip)"
read -r wf_s wf_kb <<<"$(best wrenfold)"
archive="$(ls "$app/Final_Zip_To_Send/"*.zip)"
echo "archive: $(stat -c %s "$archive") bytes (zip -r -6: $(stat -c %s "$work/reference.zip") bytes)"
echo "best of $rounds: zip $zip_s s, wrenfold $wf_s s"
awk -v a="$wf_s" -v b="$zip_s" 'BEGIN { printf "ratio wrenfold/zip = %.2f (target <= 1.0)\n", a / b }'
echo "peak memory: wrenfold $((wf_kb / 1024)) MB (target < 64 MB), zip $((zip_kb / 1024)) MB"

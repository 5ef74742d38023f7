#!/usr/bin/env bash
# Times "-zipLogs" with ten 40 MB minidumps in Premiere Pro's crash database (5,000 modules each,
# a 1 MB captured stack holding no module address, so the stack scan runs to its end) next to
# `md5sum` of the same ten files, in the same run, interleaved, and prints the median wall times,
# their ratio and both peak resident memories. The dumps are written from the published layout
# (tests/e2e/crash_reports_support.py).
#
# Usage: bench/crashReports_bench.sh [rounds]      (default 5 rounds, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_KEEP=1 keeps the folder.
set -euo pipefail

rounds="${1:-5}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WF_BENCH_BUILD_DIR:-$repo/build/benchrel}"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "needs GNU time at $timer (Debian package: time)" >&2; exit 2; }

echo "== building the Release binary in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_BENCH=ON -DWF_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j3 wrenfold >/dev/null
wf="$build/wrenfold"

work="$(mktemp -d "${TMPDIR:-/tmp}/wf_crashReports_bench.XXXXXX")"
if [ "${WF_BENCH_KEEP:-0}" != 1 ]; then
    trap 'rm -rf "$work"' EXIT
else
    echo "keeping $work"
fi
home="$work/home"
app="$home/data/Quorvane/Wrenfold"
db="$home/AppData/Local/Temp/Adobe/Premiere Pro/25.0/SentryIO-db"
mkdir -p "$app" "$db/pending"
printf '[General]\nlogging=INFO\n' >"$app/Wrenfold_options.ini"

echo "== writing ten 40 MB minidumps"
PYTHONPATH="$repo/tests/e2e" PYTHONDONTWRITEBYTECODE=1 python3 - "$db/pending" <<'PY'
import os, random, struct, sys
import crash_reports_support as crash
folder = sys.argv[1]
rng = random.Random(29)
modules = [(0x7FF000000000 + i * 0x1000000, 0x800000,
            "C:\\Program Files\\Adobe\\Adobe Premiere Pro 2025\\Plugins\\Common\\plugin_%04d.dll" % i)
           for i in range(5000)]
# Values below every module's base: none is a return address candidate.
stack = b"".join(struct.pack("<Q", rng.randrange(1 << 40)) for _ in range(1 << 17))
for n in range(10):
    dump = crash.crash_dump(modules, stack, address=modules[0][0] + 0x1234)
    # The rest of a real dump (thread contexts, memory ranges) is bulk that the summary never reads.
    filler = rng.randbytes(40 * 1000 * 1000 - len(dump))
    with open(os.path.join(folder, "crash%02d.dmp" % n), "wb") as f:
        f.write(dump + filler)
PY
dumps=("$db/pending/"*.dmp)
echo "dumps: ${#dumps[@]} files, $(du -cb "${dumps[@]}" | tail -1 | cut -f1) bytes"

# Runs a command under GNU time; keeps "seconds peak_kb".
measure() {
    local name="$1"
    shift
    "$timer" -f "%e %M" -o "$work/$name.time" "$@"
    cat "$work/$name.time" >>"$work/$name.results"
}

run_md5() { measure md5sum sh -c 'md5sum "$@" >/dev/null' md5sum "${dumps[@]}"; }

run_wf() {
    rm -rf "$app/Final_Zip_To_Send"
    measure wrenfold env HOME="$home" XDG_DATA_HOME="$home/data" "$wf" -zipLogs
    ls "$app/Final_Zip_To_Send/"*.zip >/dev/null || { echo "no archive written" >&2; exit 1; }
}

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
cat "${dumps[@]}" >/dev/null  # warm the page cache
for ((r = 1; r <= rounds; ++r)); do
    run_md5
    run_wf
    echo "round $r: md5sum $(cut -d' ' -f1 "$work/md5sum.time") s, wrenfold $(cut -d' ' -f1 "$work/wrenfold.time") s"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n -k1,1 "$work/$1.results" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
read -r md5_s md5_kb <<<"$(median md5sum)"
read -r wf_s wf_kb <<<"$(median wrenfold)"
archive="$(ls "$app/Final_Zip_To_Send/"*.zip)"
summaries="$(unzip -l "$archive" | grep -c '_minidump.txt' || true)"
echo "archive: $(stat -c %s "$archive") bytes, $summaries minidump summaries"
echo "median of $rounds: md5sum $md5_s s, wrenfold $wf_s s"
awk -v a="$wf_s" -v b="$md5_s" 'BEGIN { printf "ratio wrenfold/md5sum = %.2f (target <= 2.0)\n", a / b }'
echo "peak memory: wrenfold $((wf_kb / 1024)) MB, md5sum $((md5_kb / 1024)) MB"

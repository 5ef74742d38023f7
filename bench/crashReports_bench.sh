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
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_build
bench_workdir crashReports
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

run_md5() { measure md5sum sh -c 'md5sum "$@" >/dev/null' md5sum "${dumps[@]}"; }

run_wf() {
    rm -rf "$app/Final_Zip_To_Send"
    measure wrenfold env HOME="$home" XDG_DATA_HOME="$home/data" "$wf" -zipLogs
    ls "$app/Final_Zip_To_Send/"*.zip >/dev/null || { echo "no archive written" >&2; exit 1; }
}

bench_load before
cat "${dumps[@]}" >/dev/null  # warm the page cache
bench_rounds "$rounds" md5sum run_md5 wrenfold run_wf
bench_load after

md5_s="$(median md5sum)"
md5_kb="$(median md5sum 2)"
wf_s="$(median wrenfold)"
wf_kb="$(median wrenfold 2)"
archive="$(ls "$app/Final_Zip_To_Send/"*.zip)"
summaries="$(unzip -l "$archive" | grep -c '_minidump.txt' || true)"
echo "archive: $(stat -c %s "$archive") bytes, $summaries minidump summaries"
echo "median of $rounds: md5sum $md5_s s, wrenfold $wf_s s"
echo "ratio wrenfold/md5sum = $(bench_ratio "$wf_s" "$md5_s") (target <= 2.0)"
echo "peak memory: wrenfold $((wf_kb / 1024)) MB, md5sum $((md5_kb / 1024)) MB"

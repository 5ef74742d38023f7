#!/usr/bin/env bash
# Times "-replaceStringByAnother" on a project whose one element holds "false " N times on one line,
# and 8 N times, replaced by "T", next to `zcat | sed 's/false /T/g' | gzip -6` (the same
# replacement by a stream editor, line by line) in the same run, interleaved. Prints the medians,
# each size beside the stream editor, and how much longer 8 N occurrences take than N for both:
# a replacement linear in the line's length takes about 8 times as long.
#
# Usage: bench/replaceString_lines_bench.sh [rounds]      (default 3 rounds, medians reported)
# Environment: WF_BENCH_OCCURRENCES (N, default 1250000: lines of 7.5 MB and 60 MB),
# WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY, WF_BENCH_KEEP=1 keeps the
# temporary folder.
set -euo pipefail

rounds="${1:-3}"
small="${WF_BENCH_OCCURRENCES:-1250000}"
large="$((small * 8))"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_need sed sed
bench_build
bench_workdir replaceString_lines
mkdir -p "$work/home/data"

echo "== generating the projects"
for n in "$small" "$large"; do
    python3 - "$n" "$work/line$n.prproj" <<'PY'
import gzip, sys
n, path = int(sys.argv[1]), sys.argv[2]
with gzip.open(path, "wb", compresslevel=6) as out:
    out.write(b'<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n\t<T>')
    for _ in range(n // 100000):
        out.write(b"false " * 100000)
    out.write(b"false " * (n % 100000) + b"</T>\n</PremiereData>\n")
PY
    echo "line$n.prproj: $(stat -c %s "$work/line$n.prproj") bytes of gzip, $((n * 6)) bytes on the line"
done

run_wf() {  # occurrences
    rm -f "$work/out$1.prproj"
    measure "wf$1" env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -replaceStringByAnother \
        "$work/line$1.prproj" "$work/out$1.prproj" "false " "T"
}
run_sed() {  # occurrences
    measure "sed$1" sh -c "zcat '$work/line$1.prproj' | sed 's/false /T/g' | gzip -6 > '$work/sed$1.prproj'"
}
wf_small() { run_wf "$small"; }
wf_large() { run_wf "$large"; }
sed_small() { run_sed "$small"; }
sed_large() { run_sed "$large"; }

bench_load before
bench_rounds "$rounds" "wrenfold N" wf_small "wrenfold 8N" wf_large "sed N" sed_small "sed 8N" sed_large
bench_load after
for n in "$small" "$large"; do
    cmp <(gzip -dc "$work/out$n.prproj") <(gzip -dc "$work/sed$n.prproj") >/dev/null ||
        { echo "the outputs of $n occurrences differ" >&2; exit 1; }
done

bench_growth_header "$rounds" "$small" "$large"
bench_growth_row "zcat | sed | gzip -6 (reference)" sed "$small" "$large"
bench_growth_row -replaceStringByAnother wf "$small" "$large" 10
bench_growth_reference_row "x reference" wf sed "$small" "$large"
echo "target: 8N over N at most about 10 for -replaceStringByAnother"

#!/usr/bin/env bash
# Times "-replaceStringByAnother" on a project whose one element holds a line of 4,000,000 "a",
# with search texts that are never found there: one "b", and texts of 4,000 characters that a
# search comparing them from one end at each place reads almost whole at every byte of the line
# ("b" then 3,999 "a", 3,999 "a" then "b", and a "b" in the middle of "a"). Beside each, in the
# same run and interleaved, `zcat | sed 's/<search>/X/g' | gzip -6` (the same replacement by a
# stream editor). Prints the medians, each long search over the one-byte search for both, and
# the command over the stream editor. A search linear in the line whatever the search text takes
# about as long with the long texts as with one byte.
#
# Usage: bench/replaceString_search_bench.sh [rounds]      (default 3 rounds, medians reported)
# Environment: WF_BENCH_LINE (the line's length, default 4000000), WF_BENCH_SEARCH (the long
# texts' length, default 4000), WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_BINARY,
# WF_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

rounds="${1:-3}"
line="${WF_BENCH_LINE:-4000000}"
long="${WF_BENCH_SEARCH:-4000}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need_timer
bench_need sed sed
bench_build
bench_workdir replaceString_search
mkdir -p "$work/home/data"

echo "== generating the project"
python3 - "$line" "$work/line.prproj" <<'PY'
import gzip, sys
n, path = int(sys.argv[1]), sys.argv[2]
with gzip.open(path, "wb", compresslevel=6) as out:
    out.write(b'<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n\t<T>')
    out.write(b"a" * n + b"</T>\n</PremiereData>\n")
PY
echo "line.prproj: $(stat -c %s "$work/line.prproj") bytes of gzip, $line bytes on the line"
a_run() { head -c "$1" /dev/zero | tr '\0' a; }
declare -A searches=(
    [one]="b"
    [first]="b$(a_run $((long - 1)))"
    [last]="$(a_run $((long - 1)))b"
    [middle]="$(a_run $((long / 2)))b$(a_run $((long - long / 2 - 1)))"
)
names=(one first last middle)

run_wf() {  # search name
    rm -f "$work/out_$1.prproj"
    measure "wf_$1" env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$wf" -replaceStringByAnother \
        "$work/line.prproj" "$work/out_$1.prproj" "${searches[$1]}" "X"
}
run_sed() {  # search name
    measure "sed_$1" sh -c "zcat '$work/line.prproj' | sed 's/${searches[$1]}/X/g' | gzip -6 > '$work/sed_$1.prproj'"
}
steps=()
for name in "${names[@]}"; do
    steps+=("wrenfold $name" "run_wf $name" "sed $name" "run_sed $name")
done

bench_load before
bench_rounds "$rounds" "${steps[@]}"
bench_load after
for name in "${names[@]}"; do
    cmp <(gzip -dc "$work/out_$name.prproj") <(gzip -dc "$work/sed_$name.prproj") >/dev/null ||
        { echo "the outputs of the search '$name' differ" >&2; exit 1; }
done

describe() {
    case "$1" in
        one) echo "\"b\"" ;;
        first) echo "\"b\" + $((long - 1)) \"a\"" ;;
        last) echo "$((long - 1)) \"a\" + \"b\"" ;;
        middle) echo "\"b\" amid $((long - 1)) \"a\"" ;;
    esac
}
wf_one="$(median wf_one)"
sed_one="$(median sed_one)"
printf '\nmedians of %s rounds over a line of %s "a"\n' "$rounds" "$line"
printf '%-26s %10s %12s %10s %12s %12s\n' "search" "wrenfold" "x one byte" "sed" "x one byte" "x sed"
for name in "${names[@]}"; do
    w="$(median "wf_$name")"
    s="$(median "sed_$name")"
    target=()
    [ "$name" != one ] && target=(2 3)
    printf '%-26s %10s %12s %10s %12s %12s\n' "$(describe "$name")" "$w" \
        "$(bench_ratio "$w" "$wf_one" "${target[@]}")" "$s" "$(bench_ratio "$s" "$sed_one")" "$(bench_ratio "$w" "$s")"
done
echo "target: each long search at most 3 x the one-byte search for -replaceStringByAnother"

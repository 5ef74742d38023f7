#!/bin/sh
# Builds one set of fuzz targets with clang (AddressSanitizer, libFuzzer) and runs them for a
# bounded time, shared between them:
#   tests/fuzz/run_fuzz.sh prproj [seconds]   (default 60) the project reader, then the two-pass
#       rewrite with a fixed set of actions, from the hand-written project fixtures, after
#       replaying every input that once crashed one (tests/fuzz/regressions/);
#   tests/fuzz/run_fuzz.sh crash [seconds]    (default 20) the crash-report readers of the support
#       archive: the minidump summary, then the Sentry envelope reader, from seeds written at run
#       time from the published layouts (tests/e2e/crash_reports_support.py).
# An input that crashes or hangs a target is kept in <build>/<set>_fuzz_artifacts/ and printed in
# base64, so a finding on a CI machine can be reproduced from its log alone:
#   base64 -d > crash.bin; <build>/tests/fuzz/<target> crash.bin
set -eu
usage="usage: tests/fuzz/run_fuzz.sh prproj|crash [seconds]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
set_name=$1
case $set_name in
prproj)
  targets="prproj_reader_fuzz rewrite_driver_fuzz"
  seconds=${2:-60}
  max_len=65536
  what=project
  ;;
crash)
  targets="minidump_summary_fuzz sentry_envelope_fuzz"
  seconds=${2:-20}
  max_len=16384
  what=crash-report
  ;;
*)
  echo "$usage" >&2
  exit 2
  ;;
esac
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${WF_FUZZ_BUILD_DIR:-$repo/build/fuzz}
# The fuzzer runs in a scratch folder: every path it is given must be absolute.
case $build in
/*) ;;
*) build=$(pwd)/$build ;;
esac

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWF_FUZZ=ON -DWF_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" >/dev/null
# shellcheck disable=SC2086  # the target list is meant to be split
ninja -C "$build" -j3 $targets

artifacts=$build/${set_name}_fuzz_artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds, and the folder each target starts from (and adds its finds to).
regressions=""
dict=""
if [ "$set_name" = prproj ]; then
  # Both targets share one corpus: the rewrite starts from what the reader found.
  mkdir "$work/corpus"
  cp "$repo"/tests/fixtures/prproj_model/*.xml "$work/corpus/"
  regressions=$(find "$repo/tests/fuzz/regressions" -type f ! -name README.md)
  dict=$repo/tests/fuzz/prproj.dict
  corpus_of() { echo corpus; }
else
  mkdir "$work/minidump_summary_fuzz" "$work/sentry_envelope_fuzz"
  PYTHONPATH="$repo/tests/e2e" PYTHONDONTWRITEBYTECODE=1 python3 - "$work" <<'PY'
import struct, sys
import crash_reports_support as crash
work = sys.argv[1]
modules = [(0x140000000, 0x1000000, "C:\\Adobe\\Adobe Premiere Pro.exe"), (0x7FF800000000, 0x200000, "C:/ntdll.dll")]
stack = b"".join(struct.pack("<Q", v) for v in (0x140000010, 0x99, 0x7FF800000020))
dump = crash.crash_dump(modules, stack)
with open(work + "/minidump_summary_fuzz/seed.dmp", "wb") as f:
    f.write(dump)
with open(work + "/sentry_envelope_fuzz/seed.envelope", "wb") as f:
    f.write(crash.envelope({"user": {"id": 1}, "tags": {"personGUID": "p"}}, dump[:600]))
PY
  corpus_of() { echo "$1"; }
fi
cd "$work"

# libFuzzer reads a total time of 0 as "no limit".
share=$((seconds / 2))
[ "$share" -ge 1 ] || share=1
status=0
for target in $targets; do
  fuzzer=$build/tests/fuzz/$target
  if [ -n "$regressions" ]; then
    # shellcheck disable=SC2086
    "$fuzzer" -runs=0 -artifact_prefix="$artifacts/" $regressions || status=$?
  fi
  [ "$status" -eq 0 ] || break
  "$fuzzer" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" ${dict:+"-dict=$dict"} \
    -artifact_prefix="$artifacts/" "$(corpus_of "$target")" || status=$?
  [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
  echo "$what fuzzing failed in $target (exit $status)" >&2
  for finding in "$artifacts"/*; do
    [ -f "$finding" ] || continue
    echo "fuzz finding kept at: $finding ($(wc -c <"$finding") bytes); base64:"
    base64 "$finding"
    echo "end of $finding"
  done
fi
exit "$status"

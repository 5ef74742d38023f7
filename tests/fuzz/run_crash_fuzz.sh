#!/bin/sh
# Builds the crash-report fuzz targets with clang (AddressSanitizer, libFuzzer) and runs them for
# a bounded time, shared between them: the minidump summary, then the Sentry envelope reader.
# Their seeds are written at run time from the published layouts (tests/e2e/crash_reports_support.py).
#   tests/fuzz/run_crash_fuzz.sh [seconds]   (default 20, for both targets together)
# An input that crashes or hangs a target is kept in <build>/crash_fuzz_artifacts/ and printed
# in base64, so a finding on a CI machine can be reproduced from its log alone:
#   base64 -d > crash.dmp; <build>/tests/fuzz/minidump_summary_fuzz crash.dmp
set -eu
seconds=${1:-20}
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${WF_FUZZ_BUILD_DIR:-$repo/build/fuzz}
case $build in
/*) ;;
*) build=$(pwd)/$build ;;
esac

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWF_FUZZ=ON -DWF_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" >/dev/null
ninja -C "$build" -j3 minidump_summary_fuzz sentry_envelope_fuzz

artifacts=$build/crash_fuzz_artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
cd "$work"

share=$((seconds / 2))
[ "$share" -ge 1 ] || share=1
status=0
for target in minidump_summary_fuzz sentry_envelope_fuzz; do
  "$build/tests/fuzz/$target" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -artifact_prefix="$artifacts/" "$target" || status=$?
  [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
  echo "crash-report fuzzing failed in $target (exit $status)" >&2
  for finding in "$artifacts"/*; do
    [ -f "$finding" ] || continue
    echo "fuzz finding kept at: $finding ($(wc -c <"$finding") bytes); base64:"
    base64 "$finding"
    echo "end of $finding"
  done
fi
exit "$status"

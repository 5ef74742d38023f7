#!/bin/sh
# Builds the project fuzz targets with clang (AddressSanitizer, libFuzzer) and runs them for a
# bounded time, shared between them, from the hand-written project fixtures, after replaying
# every input that once crashed one (tests/fuzz/regressions/): the project reader, then the
# two-pass rewrite with a fixed set of actions.
#   tests/fuzz/run_prproj_fuzz.sh [seconds]   (default 60, for both targets together)
# An input that crashes or hangs the target is kept in <build>/prproj_fuzz_artifacts/ and printed
# in base64, so a finding on a CI machine can be reproduced from its log alone:
#   base64 -d > crash.xml; <build>/tests/fuzz/prproj_reader_fuzz crash.xml
set -eu
seconds=${1:-60}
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
ninja -C "$build" -j3 prproj_reader_fuzz rewrite_driver_fuzz

artifacts=$build/prproj_fuzz_artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$repo"/tests/fixtures/prproj_model/*.xml "$work/corpus/"
cd "$work"

report_findings() {
  for finding in "$artifacts"/*; do
    [ -f "$finding" ] || continue
    echo "fuzz finding kept at: $finding ($(wc -c <"$finding") bytes); base64:"
    base64 "$finding"
    echo "end of $finding"
  done
}

regressions=$(find "$repo/tests/fuzz/regressions" -type f ! -name README.md)
# libFuzzer reads a total time of 0 as "no limit".
share=$((seconds / 2))
[ "$share" -ge 1 ] || share=1
status=0
for target in prproj_reader_fuzz rewrite_driver_fuzz; do
  fuzzer=$build/tests/fuzz/$target
  if [ -n "$regressions" ]; then
    # shellcheck disable=SC2086
    "$fuzzer" -runs=0 -artifact_prefix="$artifacts/" $regressions || status=$?
  fi
  [ "$status" -eq 0 ] || break
  "$fuzzer" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$repo/tests/fuzz/prproj.dict" -artifact_prefix="$artifacts/" corpus || status=$?
  [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 0 ]; then
  echo "project fuzzing failed in $target (exit $status)" >&2
  report_findings
fi
exit "$status"

#!/bin/sh
# Builds the project-reader fuzz target with clang (AddressSanitizer, libFuzzer) and runs it
# for a bounded time from the hand-written project fixtures, after replaying every input that
# once crashed it (tests/fuzz/regressions/).
#   tests/fuzz/run_prproj_fuzz.sh [seconds]   (default 60)
set -eu
seconds=${1:-60}
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${WF_FUZZ_BUILD_DIR:-$repo/build/fuzz}

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWF_FUZZ=ON -DWF_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" >/dev/null
ninja -C "$build" -j3 prproj_reader_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$repo"/tests/fixtures/prproj_model/*.xml "$work/corpus/"
fuzzer="$build/tests/fuzz/prproj_reader_fuzz"
cd "$work"
regressions=$(find "$repo/tests/fuzz/regressions" -type f ! -name README.md)
if [ -n "$regressions" ]; then
  # shellcheck disable=SC2086
  "$fuzzer" -runs=0 $regressions
fi
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$repo/tests/fuzz/prproj.dict" -artifact_prefix="$work/" corpus

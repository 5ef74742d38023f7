#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every unit and end-to-end test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# The sources keep one layout: a file that clang-format would change fails the run.
"$root/scripts/check-format.sh" clang-format-14
build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWF_SANITIZE=ON -DWF_BUILD_TESTS=ON
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

# The tree also compiles with clang: every source of a clang build (tests, benchmarks and fuzz
# targets included) through clang's front end, warnings as errors. Checking without generating code
# costs about a third of the sanitizer build above.
clang_build="$root/build/clang"
CC=clang CXX=clang++ cmake -S "$root" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWF_BUILD_TESTS=ON \
  -DWF_BUILD_BENCH=ON -DWF_FUZZ=ON >/dev/null
"$root/scripts/check-clang.py" "$clang_build"

# SDK callbacks of the Blackmagic RAW manager run on worker threads: its tests also run under
# ThreadSanitizer, in a small build of just the manager, its tests, the probe and the stand-in.
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWF_TSAN=ON -DWF_BUILD_TESTS=ON
cmake --build "$tsan" --target braw_tests braw_probe braw_standin_libraries
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/src/braw/braw_tests" --gtest_brief=1
(cd "$root/tests/tools" && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} BRAW_PROBE="$tsan/tests/tools/braw_probe" \
  BRAW_STANDIN_DIR="$tsan/tests/standin" PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -q test_braw_probe)
# The trimming tool's audio workers and the write-out thread of large outputs, likewise.
cmake --build "$tsan" --target fftrim_tests platform_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/src/fftrim/fftrim_tests" --gtest_brief=1 \
  --gtest_filter='PacketPipeline.*:PacketReadAhead.*'
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/src/platform/platform_tests" --gtest_brief=1 \
  --gtest_filter='WriteBehindTemporary.*'
# And the order between a signal's clean-up on one thread and the placements, results commits and
# steps of others (the clean-up's word, the slots' marks, the steps under way): in a process of
# their own, whose forks for the death tests find no thread of an earlier test running. A run that
# still waits after ten minutes (a death test whose signal never came) fails instead of holding the
# whole run.
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} timeout -s KILL 600 \
  "$tsan/src/platform/platform_tests" --gtest_brief=1 \
  --gtest_filter='TemporaryFiles.NoResultsAreCommittedOnceASignalsCleanUpBegan:TemporaryFiles.ASignalOnAnotherThreadSettlesAStepUnderWay:TerminationCleanup.AStepUnderWayIsSeenWhole'

# The camera-RAW trims wait for the SDKs' jobs, which call back on their own threads (JobWatch),
# likewise, through the stand-in libraries.
cmake --build "$tsan" --target core_tests media_tests braw_standin_libraries red_standin
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/src/core/core_tests" --gtest_brief=1 \
  --gtest_filter='JobWatch.*'
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/src/media/media_tests" --gtest_brief=1 \
  --gtest_filter='TrimBRAW.*:TrimR3D.*:TrimProgress.*'

# Some warnings come only from the optimiser (the sanitizer build does not optimise): the whole
# tree, tests and benchmarks included, is also built in Release, warnings as errors. The heap
# committer starts no thread under a sanitizer: its tests run in this build.
plain="$root/build/plain"
cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_TESTS=ON -DWF_BUILD_BENCH=ON \
  -DWF_WERROR=ON
cmake --build "$plain"
"$plain/src/platform/platform_tests" --gtest_brief=1 --gtest_filter='PagesCommittedAhead.*'

# A bounded fuzzing run of the project reader (clang, AddressSanitizer, libFuzzer).
# WF_FUZZ_SECONDS=0 leaves it out.
fuzz_seconds=${WF_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  WF_FUZZ_BUILD_DIR="$root/build/fuzz" "$root/tests/fuzz/run_fuzz.sh" prproj "$fuzz_seconds"
  # The crash-report readers of the support archive, for a third of that time.
  WF_FUZZ_BUILD_DIR="$root/build/fuzz" "$root/tests/fuzz/run_fuzz.sh" crash "$((fuzz_seconds / 3))"
fi

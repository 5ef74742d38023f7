#!/usr/bin/env bash
# Installs the dependencies, builds the program in Release and runs its main job,
# "-getProjectInfos", on the sample project that ships with the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_TESTS=OFF
cmake --build "$build"
"$build/wrenfold" -info

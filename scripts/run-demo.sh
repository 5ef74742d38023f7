#!/usr/bin/env bash
# Installs the dependencies, builds the program in Release and runs its main job,
# "-getProjectInfos", on the sample project that ships with the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_TESTS=OFF
cmake --build "$build"

# The sample is kept as plain XML; the editor saves projects gzip-compressed.
demo="$build/demo"
mkdir -p "$demo"
gzip -c "$root/tests/fixtures/sample/sample.xml" > "$demo/sample.prproj"
cp "$root/tests/fixtures/sample/sample.options.json" "$demo/"
# The options name the project and the result files relative to the demo folder.
(cd "$demo" && "$build/wrenfold" -getProjectInfos sample.options.json)

echo
echo "Project information: $demo/sample.projectInfos.json"
echo "Bins:                $demo/sample.binInfos.json"
echo "Sequence tree:       $demo/sample.sequenceTree.json"

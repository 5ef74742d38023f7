#!/usr/bin/env bash
# Lists the C++ files (src/, tests/, bench/) whose text differs from what clang-format makes
# of them with the repository's .clang-format; exit code 1 when any does.
# usage: scripts/check-format.sh [clang-format binary]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-${CLANG_FORMAT:-clang-format}}
cd "$root"
status=0
while IFS= read -r -d '' file; do
  if ! "$tool" --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    status=1
  fi
done < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
           ':!:tests/fixtures/*')
exit $status

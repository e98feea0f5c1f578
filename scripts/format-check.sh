#!/usr/bin/env bash
# Fails when any C++ source in the tree differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format)
files=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
[ -n "$files" ] || exit 0
# shellcheck disable=SC2086
"$fmt" --dry-run --Werror $files
echo "format: $(echo "$files" | wc -w) files clean"

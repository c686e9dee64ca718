#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as .clang-format says; lists the ones that
# are not. Fix them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

bad=()
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        bad+=("$file")
    fi
done < <(git ls-files -z '*.c' '*.cpp' '*.h')

if [ "${#bad[@]}" -ne 0 ]; then
    echo "not laid out by clang-format:"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "layout: every C and C++ file matches .clang-format"

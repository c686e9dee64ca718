#!/usr/bin/env bash
# Checks that includes point down the folders (as the README's layout paragraph says):
# common/ includes nothing else of ours; app/core/ nothing of app/platform/ or app/ui/; app/ui/'s
# libraries nothing of app/platform/; the helper's libraries point down only (core -> session ->
# net). Lists every include that does not.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=()

# Every quoted include of the files listed on standard input, as "file: included".
includes_of() {
    while IFS= read -r file; do
        sed -nE 's/^#include "([^"]+)".*/\1/p' "$file" | sed "s@^@$file: @"
    done
}

# True when the included header's file name is one of the names given (one per line).
named_in() {
    grep -qxF "${1##*/}" <<<"$2"
}

# common/: nothing of ours outside it, whether included by path or by file name.
ours_outside_common=$(git ls-files '*.h' | grep -v '^common/' | sed 's@.*/@@' | sort -u)
while IFS= read -r line; do
    included=${line#*: }
    case "$included" in
    common/*) ;;
    *) named_in "$included" "$ours_outside_common" && bad+=("$line") ;;
    esac
done < <(git ls-files 'common/*.h' 'common/*.cpp' | includes_of)

# app/core/: nothing of the platform or the user interface.
upper=$(git ls-files 'app/platform/*.h' 'app/ui/*.h' | sed 's@.*/@@' | sort -u)
while IFS= read -r line; do
    named_in "${line#*: }" "$upper" && bad+=("$line")
done < <(git ls-files 'app/core/*.h' 'app/core/*.cpp' | includes_of)

# app/ui/ (its libraries; the program's main/ wires the platform in): nothing of the platform.
platform=$(git ls-files 'app/platform/*.h' | sed 's@.*/@@' | sort -u)
while IFS= read -r line; do
    named_in "${line#*: }" "$platform" && bad+=("$line")
done < <(git ls-files 'app/ui/*.h' 'app/ui/*.cpp' | grep -v '^app/ui/main/' | includes_of)

# The helper: a folder, then the helper folders its files must not include.
rules=(
    "helper/net:helper/session/ helper/core/"
    "helper/session:helper/core/"
)
for rule in "${rules[@]}"; do
    folder=${rule%%:*}
    for above in ${rule#*:}; do
        while IFS= read -r line; do
            case "${line#*: }" in "$above"*) bad+=("$line") ;; esac
        done < <(git ls-files "$folder/*.h" "$folder/*.cpp" | includes_of)
    done
done

if [ "${#bad[@]}" -ne 0 ]; then
    echo "includes that point up or sideways:"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "includes: common/ includes nothing else of ours; app/core/ nothing of app/platform/ or" \
    "app/ui/; app/ui/ nothing of app/platform/; the helper's libraries point down only"

#!/usr/bin/env bash
# Checks that includes point down the folders: common/ includes nothing else of ours, and
# app/core/ includes nothing from app/platform/ or app/ui/. Lists every include that does not.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=()

# Our header names (as included: by path from the top, or by file name within a folder).
ours_outside_common=$(git ls-files '*.h' | grep -v '^common/' | sed 's@.*/@@' | sort -u)
upper=$(git ls-files 'app/platform/*.h' 'app/ui/*.h' | sed 's@.*/@@' | sort -u)

while IFS= read -r file; do
    while IFS= read -r included; do
        case "$included" in
        common/*) ;;
        *)
            if grep -qxF "${included##*/}" <<<"$ours_outside_common"; then
                bad+=("$file: $included")
            fi
            ;;
        esac
    done < <(sed -nE 's/^#include "([^"]+)".*/\1/p' "$file")
done < <(git ls-files 'common/*.h' 'common/*.cpp')

while IFS= read -r file; do
    while IFS= read -r included; do
        if grep -qxF "${included##*/}" <<<"$upper"; then
            bad+=("$file: $included")
        fi
    done < <(sed -nE 's/^#include "([^"]+)".*/\1/p' "$file")
done < <(git ls-files 'app/core/*.h' 'app/core/*.cpp')

if [ "${#bad[@]}" -ne 0 ]; then
    echo "includes that point up or sideways:"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "includes: common/ includes nothing else of ours; app/core/ nothing of app/platform/ or app/ui/"

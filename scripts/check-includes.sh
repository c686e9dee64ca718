#!/usr/bin/env bash
# Checks that the helper's includes point down only: helper/core may include helper/session and
# helper/net, helper/session may include helper/net, helper/net includes neither, and the shared
# scheduler files at helper/'s top include none of the three. Lists every include that points up.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folder, then the helper folders its files must not include.
rules=(
    "helper/net:helper/session/ helper/core/"
    "helper/session:helper/core/"
)
bad=()
for rule in "${rules[@]}"; do
    folder=${rule%%:*}
    for above in ${rule#*:}; do
        while IFS= read -r hit; do
            bad+=("$hit")
        done < <(git grep -n -F "#include \"$above" -- "$folder" || true)
    done
done
while IFS= read -r hit; do
    bad+=("$hit")
done < <(git grep -n -E '#include "helper/(core|session|net)/' -- 'helper/*.h' 'helper/*.cpp' \
    ':!helper/*/*' || true)

if [ "${#bad[@]}" -ne 0 ]; then
    echo "includes that point up:"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "includes: the helper's libraries include downwards only"

#!/usr/bin/env bash
# Checks that includes point down the layout's folders: each folder may include the folders its
# row below names and, through those, what they may include. In short: packet/ and common/ include
# nothing else of ours, xpc/ only packet/, the installer only common/; the helper's folders point
# down (core -> session -> net); app/core/ reaches xpc/ and common/, app/platform/linux/ and app/ui/
# reach app/core/, and only the application's main (app/ui/main/) wires the platform in. So the
# helper and the application never include each other. An include is found whether it is
# named from the source root ("helper/net/route.h"), beside its file, or by its file name alone.
# Lists every include that breaks a row, and every source file outside the rows.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folder, then the folders it may include directly.
rows=(
    "packet:"
    "xpc:packet"
    "common:"
    "helper/net:common xpc"
    "helper/session:helper/net packet xpc common"
    "helper/core:helper/session helper/net packet xpc common"
    "app/core:xpc common"
    "app/platform/linux:app/core"
    "app/ui/main:app/ui app/platform/linux"
    "app/ui:app/core"
    "app/installer:common"
)

declare -A direct=()
folders=()
for row in "${rows[@]}"; do
    folders+=("${row%%:*}")
    direct[${row%%:*}]=${row#*:}
done

# Everything a folder may reach: itself and, through each allowed folder, what that one may.
declare -A reach=()
reachOf() {
    local folder=$1 out=" $1 " next
    local -a todo=()
    read -ra todo <<<"${direct[$folder]}"
    while [ "${#todo[@]}" -gt 0 ]; do
        next=${todo[0]}
        todo=("${todo[@]:1}")
        case "$out" in *" $next "*) continue ;; esac
        out+="$next "
        local -a more=()
        read -ra more <<<"${direct[$next]}"
        todo+=("${more[@]}")
    done
    echo "$out"
}
for folder in "${folders[@]}"; do
    reach[$folder]=$(reachOf "$folder")
done

# The project's sources, tracked or not yet added (a new file is checked too); tests and benchmarks
# are not part of the layout.
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- \
    '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' | grep -v -e '^tests/' -e '^bench/' | sort -u)

# Each source's row: the longest row folder that holds it; and the sources by file name.
declare -A folderOf=() byName=()
bad=()
for file in "${sources[@]}"; do
    [ -f "$file" ] || continue
    best=""
    for folder in "${folders[@]}"; do
        case "$file" in "$folder"/*) [ "${#folder}" -gt "${#best}" ] && best=$folder ;; esac
    done
    folderOf[$file]=$best
    byName[${file##*/}]+="$file "
    [ -n "$best" ] || bad+=("$file: in no folder of the layout")
done

# Every include of every source, as "file<TAB>kind<TAB>name" (kind is " or <). The files of ours
# that it names: by path from the source root, beside its file, or (quoted) by its file name
# alone, which may name more than one.
while IFS=$'\t' read -r file kind name; do
    from=${folderOf[$file]:-}
    [ -n "$from" ] || continue
    beside="${file%/*}/$name"
    if [ -n "${folderOf[$name]+set}" ]; then
        targets=$name
    elif [ "$kind" = '"' ] && [ -n "${folderOf[$beside]+set}" ]; then
        targets=$beside
    elif [ "$kind" = '"' ]; then
        targets=${byName[${name##*/}]:-}
    else
        targets=""
    fi
    for target in $targets; do
        to=${folderOf[$target]}
        [ -n "$to" ] || continue
        case "${reach[$from]}" in *" $to "*) continue ;; esac
        bad+=("$file: $name ($from/ may not include $to/)")
    done
done < <(for file in "${!folderOf[@]}"; do printf '%s\0' "$file"; done |
    xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' |
    sed -nE 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">].*/\1\t\2\t\3/p')

if [ "${#bad[@]}" -ne 0 ]; then
    echo "includes that point up or sideways:"
    printf '  %s\n' "${bad[@]}" | sort
    exit 1
fi
echo "includes: every folder includes only the folders below it in the layout (${#sources[@]} files)"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 60), starting from its seed corpus when it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

status=0
shopt -s nullglob
for fuzzer in build/fuzz/bin/fuzz_*; do
    name=$(basename "$fuzzer")
    corpus=$(mktemp -d)
    seeds=tests/fuzz/corpus/${name#fuzz_}
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    echo "--- $name for ${seconds}s"
    if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"$corpus.log" 2>&1; then
        tail -n 40 "$corpus.log"
        status=1
    else
        grep -E 'stat::number_of_executed_units' "$corpus.log" || true
    fi
    rm -rf "$corpus" "$corpus.log"
done
exit "$status"

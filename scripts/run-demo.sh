#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs what the system can do so far: the release build's
# packet benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

shopt -s nullglob
for bench in build/release/bin/bench_*; do
    echo "=== $(basename "$bench")"
    "$bench"
done

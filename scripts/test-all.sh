#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the debug build, the sanitizer build
# (address + undefined) and a short run of each fuzzer. Exits non-zero on any failure.
# Tests that need root or network namespaces skip with a message when run without them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
status=0
for preset in debug asan; do
    echo "=== build and test: $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" --timeout 600 || status=1
done

echo "=== fuzzers"
./scripts/fuzz.sh 20 || status=1

exit "$status"

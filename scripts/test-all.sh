#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the debug build, the sanitizer build
# (address + undefined) and a short run of each fuzzer. Exits non-zero on any failure.
# Tests that need root or network namespaces skip with a message when run without them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
status=0
passed=0
failed=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for preset in debug asan; do
    echo "=== build and test: $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" --timeout 600 | tee "$summary" || status=1
    # "100% tests passed, 0 tests failed out of 203"
    line=$(grep -E 'tests failed out of [0-9]+' "$summary" | tail -n 1 || true)
    if [ -n "$line" ]; then
        total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
        bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    else
        status=1
    fi
done

echo "=== layout"
./scripts/check-format.sh || status=1
./scripts/check-includes.sh || status=1

echo "=== fuzzers"
./scripts/fuzz.sh 20 || status=1

echo "tests: $passed passed, $failed failed"
exit "$status"

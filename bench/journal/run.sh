#!/usr/bin/env bash
# Reading back a journal of 400 MB: bench_journal_load for each shape (time of the read, peak
# memory of the process) and the targets shape's time against its peers, then the helper itself
# started on such a journal in a network namespace of its own, stopped with SIGTERM 0.2 s after
# its start: its exit status, the seconds until it has exited (the start-up clean-up runs to its
# end first) and its peak resident memory (VmHWM).
#
#   sudo bench/journal/run.sh [BUILD_DIR]     (default build/release, configured and built here)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
# shellcheck source=../lib/prepare.sh
source "$root/bench/lib/prepare.sh"
bench_prepare "the helper's run makes a network namespace" "$build" bench_journal_load \
    com.yelto.Quorvane.Helper
bench=$build/bin/bench_journal_load
helper=$build/bin/com.yelto.Quorvane.Helper

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"

declare -A seconds=()
for shape in routes sparse mixed targets records chain; do
    rm -rf "$work/state"
    mkdir -m 700 "$work/state"
    line=$("$bench" 400 "$shape" "$work/state")
    echo "$line"
    seconds[$shape]=$(sed -n 's/.* seconds=\([0-9.]*\) .*/\1/p' <<<"$line")
done
# What the bound of held targets costs: the targets shape against its peer, the same lines read
# with next to nothing held (both parse every record line; route lines are told apart unparsed).
awk -v t="${seconds[targets]}" -v r="${seconds[records]}" -v o="${seconds[routes]}" \
    'BEGIN { printf "targets/records %.2f targets/routes %.2f\n", t / r, t / o }'

# 400 MB of the route lines a session with many networks leaves (without their undone marks).
journal_of_routes() {
    awk 'BEGIN {
        for (i = 1; i <= 4400000; i++)
            printf "{\"dev\":\"eth0\",\"dst\":\"100.%d.%d.%d\",\"id\":%d,\"kind\":\"route\",\"prefix\":32,\"proto\":211,\"via\":\"192.168.1.1\"}\n",
                int(i / 65536) % 256, int(i / 256) % 256, i % 256, i
    }'
}

# Runs in a new network and mount namespace: the helper on the prepared state directory.
helper_run() {
    local shape=$1
    ip link set lo up
    local started
    started=$(date +%s.%N)
    QUORVANE_HELPER_SOCKET=$work/run/helper.sock QUORVANE_HELPER_AUTHORIZED_CLIENT=/nonexistent \
        QUORVANE_HELPER_AUTHORIZED_USERS=/nonexistent QUORVANE_HELPER_RUNTIME_DIR=$work/run \
        QUORVANE_HELPER_STATE_DIR=$work/state "$helper" 2>/dev/null &
    local pid=$! peak=0 now
    sleep 0.2
    kill -TERM "$pid"
    while kill -0 "$pid" 2>/dev/null; do
        now=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        [ -n "$now" ] && peak=$now
        sleep 0.05
    done
    local status=0
    wait "$pid" || status=$?
    echo "helper shape=$shape exit=$status seconds_to_exit=$(awk -v a="$(date +%s.%N)" \
        -v b="$started" 'BEGIN { printf "%.2f", a - b }') peak_rss_mb=$((peak / 1024))" \
        "journal_after=$(wc -c <"$work/state/network-journal")"
}

for shape in routes sparse; do
    rm -rf "$work/state" "$work/run"
    mkdir -m 700 "$work/state" "$work/run"
    if [ "$shape" = routes ]; then
        journal_of_routes >"$work/state/network-journal"
    else
        truncate -s 400M "$work/state/network-journal"
    fi
    export -f helper_run
    export work helper
    unshare -n -m --propagation private bash -c "helper_run $shape"
done

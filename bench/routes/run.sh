#!/usr/bin/env bash
# The helper's set-up and tear-down of a session with N excluded /32 networks (N = 1,000,
# 10,000, 100,000), each in a fresh network namespace with one uplink, beside `ip -batch` doing
# the same adds and then the same deletes in a namespace of the same kind. Prints the times and
# the ratio helper / ip -batch (goal: 1.5 or less, growing linearly with N).
#
#   sudo bench/routes/run.sh [BUILD_DIR]     (default build/release, configured and built here)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
# shellcheck source=../lib/prepare.sh
source "$root/bench/lib/prepare.sh"
bench_prepare "the benchmark makes network namespaces and a TUN device" "$build" bench_routes
bin=$build/bin/bench_routes

ns="qvroutes$$"
work=$(mktemp -d)
cleanup() {
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fresh_namespace() {
    ip netns del "$ns" 2>/dev/null || true
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" link add up0 type veth peer name up0peer
    ip -n "$ns" link set up0peer up
    ip -n "$ns" addr add 10.77.0.2/24 dev up0
    ip -n "$ns" link set up0 up
    ip -n "$ns" route add default via 10.77.0.1
}

# The same /32 networks as bench_routes: 100.64.0.0 onwards.
batch_file() {
    local verb=$1 count=$2
    awk -v n="$count" -v verb="$verb" 'BEGIN {
        for (i = 0; i < n; i++) {
            a = 100 * 16777216 + 64 * 65536 + i
            printf "route %s %d.%d.%d.%d/32 via 10.77.0.1 dev up0\n", verb,
                int(a / 16777216) % 256, int(a / 65536) % 256, int(a / 256) % 256, a % 256
        }
    }'
}

now() { date +%s.%N; }
# a - b, or a / b, to three decimals.
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# A session alone, with no excluded network: the part of every row that ip -batch has no
# counterpart for (mostly the kernel closing the TUN device at tear-down).
fresh_namespace
printf "nameserver 10.77.0.53\n" >"$work/resolv.conf"
rm -rf "$work/state" "$work/run"
alone=$(ip netns exec "$ns" "$bin" 0 "$work/resolv.conf" "$work/state" "$work/run")
echo "a session alone: set-up $(sed -E 's/.*setup=([0-9.]+).*/\1/' <<<"$alone") s," \
    "tear-down $(sed -E 's/.*teardown=([0-9.]+).*/\1/' <<<"$alone") s"

printf "%8s %10s %10s %10s %10s %8s %8s %5s\n" N helper_up ip_add helper_down ip_del \
    ratio_up ratio_dn left
for count in 1000 10000 100000; do
    batch_file add "$count" >"$work/add"
    batch_file del "$count" >"$work/del"
    fresh_namespace
    start=$(now)
    ip -n "$ns" -batch "$work/add"
    middle=$(now)
    ip -n "$ns" -batch "$work/del"
    end=$(now)
    ip_add=$(minus "$middle" "$start")
    ip_del=$(minus "$end" "$middle")

    fresh_namespace
    printf "nameserver 10.77.0.53\n" >"$work/resolv.conf"
    rm -rf "$work/state" "$work/run"
    result=$(ip netns exec "$ns" "$bin" "$count" "$work/resolv.conf" "$work/state" "$work/run")
    up=$(sed -E 's/.*setup=([0-9.]+).*/\1/' <<<"$result")
    down=$(sed -E 's/.*teardown=([0-9.]+).*/\1/' <<<"$result")
    left=$(sed -E 's/.*left=([0-9]+).*/\1/' <<<"$result")
    printf "%8d %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %5d\n" "$count" "$up" "$ip_add" "$down" \
        "$ip_del" "$(ratio "$up" "$ip_add")" "$(ratio "$down" "$ip_del")" "$left"
done

#!/usr/bin/env bash
# The helper under a flood of refused connections: runs the real helper as root (in a network
# namespace of its own, so that its start-up clean-up cannot touch the machine's routes), with
# bench_flood as its authorized client and a list of approved users that does not hold the
# flooding user. bench_flood measures the approved client's connect-and-hello time over --tries
# tries alone, then while --flooders processes as uid nobody connect and close as fast as they
# can, and prints for each: how many tries were served, how many first connects found the backlog
# full, and the median and worst time.
#
#   sudo bench/flood/run.sh [BUILD_DIR] [HELPER]
#
# BUILD_DIR (default build/release, configured and built here) provides bench_flood and, unless
# HELPER names another helper executable (for example one built from an earlier commit), the
# helper. FLOODERS (6) and TRIES (100) may be set in the environment.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
flooders=${FLOODERS:-6}
tries=${TRIES:-100}
# shellcheck source=../lib/prepare.sh
source "$root/bench/lib/prepare.sh"
bench_prepare "the helper runs as root and the flood as another user" "$build" bench_flood \
    com.yelto.Quorvane.Helper
helper=${2:-$build/bin/com.yelto.Quorvane.Helper}
client=$build/bin/bench_flood
# The helper serves only a root-owned client executable closed to group and other writes.
chown root:root "$client"
chmod go-w "$client"

work=$(mktemp -d /tmp/quorvane-flood-XXXXXX)
chmod 755 "$work"  # the flooding user reaches the socket
helper_pid=
cleanup() {
    if [ -n "$helper_pid" ]; then
        kill "$helper_pid" 2>/dev/null || true
        wait "$helper_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

printf '1000\n' >"$work/authorized-users"
chmod 644 "$work/authorized-users"
socket=$work/helper.sock
QUORVANE_HELPER_SOCKET=$socket \
    QUORVANE_HELPER_AUTHORIZED_CLIENT=$client \
    QUORVANE_HELPER_AUTHORIZED_USERS=$work/authorized-users \
    QUORVANE_HELPER_RUNTIME_DIR=$work/run \
    QUORVANE_HELPER_STATE_DIR=$work/state \
    unshare --net -- "$helper" 2>"$work/helper.log" &
helper_pid=$!
for _ in $(seq 100); do
    [ -S "$socket" ] && break
    sleep 0.05
done
[ -S "$socket" ] || {
    echo "the helper did not listen:" >&2
    cat "$work/helper.log" >&2
    exit 1
}

echo "helper: $helper"
"$client" --socket "$socket" --flooders "$flooders" --tries "$tries" --flood-uid 65534

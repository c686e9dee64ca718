#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the release preset and shows the tunnel working without
# the application, apart from the machine's own network: three network namespaces (client, gateway, server), the test
# tunnel server in the server namespace, the helper in the client namespace, a small client of the
# helper's socket asking it for a whole-traffic tunnel, pings through the tunnel to an address
# that only the server's namespace holds, then a disconnect. Everything is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "The tunnel needs root for its namespaces and TUN devices: run $0 as root (or with sudo)" >&2
    exit 1
fi

./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target com.yelto.Quorvane.Helper \
    test_tunnel_server e2e_tunnel_client

bin=$root/build/release/bin
if [ "$(stat -c %u "$bin/e2e_tunnel_client")" -ne 0 ]; then
    echo "The helper serves only a root-owned client; $bin is not root's." >&2
    echo "Remove build/release and run this script as root again." >&2
    exit 1
fi

# shellcheck source=lib/tunnel-netns.sh
source "$root/scripts/lib/tunnel-netns.sh"
# shellcheck source=lib/test-env.sh
source "$root/scripts/lib/test-env.sh"
prefix="qvdemo$$"
work=$(mktemp -d /tmp/quorvane-demo-XXXXXX)
cleanup() {
    tunnel_netns_down "$prefix"
    rm -rf "$work"
}
on_exit cleanup

step() { printf '\n=== %s\n' "$*"; }
# The client's status lines not shown yet, each with the meaning of its code.
shown=0
show_status() {
    local code meaning
    while read -r _ code; do
        shown=$((shown + 1))
        case "$code" in
        -1000) meaning="registered with the server" ;;
        1) meaning="connected (keepalive answered)" ;;
        6) meaning="disconnecting" ;;
        -5) meaning="tunnel closed, configuration removed" ;;
        0) meaning="disconnected" ;;
        *) meaning="see the status table" ;;
        esac
        printf '  status %6s  %s\n' "$code" "$meaning"
    done < <(grep '^status ' "$work/client.out" | tail -n +$((shown + 1)))
}

step "namespaces $prefix-{client,gateway,server}"
tunnel_netns_up "$prefix"
client=$TUNNEL_NS_CLIENT
server=$TUNNEL_NS_SERVER
echo "client $TUNNEL_CLIENT_ADDRESS -> gateway -> server $TUNNEL_SERVER_ADDRESS;" \
    "$TUNNEL_BEHIND_SERVER is held by the server's namespace only"
echo "client routes before:"
ip -n "$client" -4 route | sed 's/^/  /'
if ip netns exec "$client" ping -c 1 -W 1 "$TUNNEL_BEHIND_SERVER" >/dev/null 2>&1; then
    echo "unexpected: $TUNNEL_BEHIND_SERVER answers without the tunnel" >&2
    exit 1
fi
echo "ping $TUNNEL_BEHIND_SERVER without the tunnel: no answer, as expected"

step "test tunnel server on $TUNNEL_SERVER_ADDRESS:443, its TUN $TUNNEL_SERVER_INNER/30"
start_tunnel_server "$bin" "$work/server.out"

step "helper in the client namespace; the client asks for a whole-traffic tunnel"
QUORVANE_HELPER_SOCKET=$work/helper.sock QUORVANE_HELPER_RUNTIME_DIR=$work/run QUORVANE_HELPER_STATE_DIR=$work/state \
    QUORVANE_HELPER_AUTHORIZED_CLIENT=$bin/e2e_tunnel_client \
    ip netns exec "$client" "$bin/com.yelto.Quorvane.Helper" 2>"$work/helper.log" &
track_pid "$!"
"$bin/e2e_tunnel_client" --socket "$work/helper.sock" --server "$TUNNEL_SERVER_ADDRESS" \
    --ip "$TUNNEL_CLIENT_INNER" --cidr "$TUNNEL_SERVER_INNER/30" --route 0.0.0.0/0 \
    --dns 10.77.0.53 --session-id "$QV_TEST_SESSION_ID" --session-text "$QV_TEST_SESSION_TEXT" \
    --key "$QV_TEST_KEY" --nonce "$QV_TEST_NONCE" \
    --username demo@example.test >"$work/client.out" &
client_pid=$!
track_pid "$client_pid"
if ! wait_for 150 grep -q '^status 1$' "$work/client.out"; then
    echo "the tunnel did not come up" >&2
    cat "$work/client.out" "$work/helper.log" >&2
    exit 1
fi
show_status
echo "client routes with the tunnel:"
ip -n "$client" -4 route | sed 's/^/  /'
echo "client resolv.conf with the tunnel:"
sed 's/^/  /' "/etc/netns/$client/resolv.conf"

step "ping $TUNNEL_BEHIND_SERVER through the tunnel"
ip netns exec "$client" ping -c 3 -W 2 "$TUNNEL_BEHIND_SERVER"
echo "utun9 in the client namespace:"
ip -n "$client" -s link show utun9 | sed 's/^/  /'

step "disconnect"
kill -TERM "$client_pid"
wait "$client_pid" || true
show_status
echo "client routes after:"
ip -n "$client" -4 route | sed 's/^/  /'
echo "client resolv.conf after:"
sed 's/^/  /' "/etc/netns/$client/resolv.conf"

step "done; removing the namespaces"

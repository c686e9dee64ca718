#!/usr/bin/env bash
# Three network namespaces for running the tunnel on one machine, apart from the host's network:
#
#   client  (qvc0 192.0.2.2/24, default route via the gateway; the helper runs here)
#     |
#   gateway (qvg0 192.0.2.1/24, qvg1 198.51.100.1/24, forwarding on)
#     |
#   server  (qvs0 198.51.100.2/24, default route via the gateway; the tunnel server listens on
#            UDP 443 here; its lo also holds 10.78.0.1 and 10.78.0.200, which the gateway has
#            no route to, so they are reachable only through the tunnel)
#
# Sourced by the demo and the benchmark (tunnel_netns_up PREFIX / tunnel_netns_down PREFIX), or run
# as `scripts/lib/tunnel-netns.sh up|down PREFIX`. Namespaces are PREFIX-client, PREFIX-gateway and
# PREFIX-server; the client's resolv.conf is /etc/netns/PREFIX-client/resolv.conf, which
# `ip netns exec` mounts over /etc/resolv.conf, so a DNS change inside lands in that file only.

TUNNEL_CLIENT_ADDRESS=192.0.2.2
TUNNEL_GATEWAY_CLIENT_SIDE=192.0.2.1
TUNNEL_GATEWAY_SERVER_SIDE=198.51.100.1
TUNNEL_SERVER_ADDRESS=198.51.100.2
TUNNEL_SERVER_INNER=10.77.0.1       # the tunnel server's own TUN address (prefix /30)
TUNNEL_CLIENT_INNER=10.77.0.2       # the helper's utun address
TUNNEL_BEHIND_SERVER=10.78.0.1      # an address behind the server, in 10.78.0.0/24

tunnel_netns_names() {
    TUNNEL_NS_CLIENT="$1-client"
    TUNNEL_NS_GATEWAY="$1-gateway"
    TUNNEL_NS_SERVER="$1-server"
}

tunnel_netns_up() {
    tunnel_netns_names "$1"
    local c="$TUNNEL_NS_CLIENT" g="$TUNNEL_NS_GATEWAY" s="$TUNNEL_NS_SERVER"
    ip netns add "$c"
    ip netns add "$g"
    ip netns add "$s"
    ip link add qvc0 netns "$c" type veth peer name qvg0 netns "$g"
    ip link add qvg1 netns "$g" type veth peer name qvs0 netns "$s"
    for ns in "$c" "$g" "$s"; do ip -n "$ns" link set lo up; done

    ip -n "$c" address add "$TUNNEL_CLIENT_ADDRESS/24" dev qvc0
    ip -n "$c" link set qvc0 up
    ip -n "$c" route add default via "$TUNNEL_GATEWAY_CLIENT_SIDE"

    ip -n "$g" address add "$TUNNEL_GATEWAY_CLIENT_SIDE/24" dev qvg0
    ip -n "$g" address add "$TUNNEL_GATEWAY_SERVER_SIDE/24" dev qvg1
    ip -n "$g" link set qvg0 up
    ip -n "$g" link set qvg1 up
    ip netns exec "$g" sysctl -q -w net.ipv4.ip_forward=1

    ip -n "$s" address add "$TUNNEL_SERVER_ADDRESS/24" dev qvs0
    ip -n "$s" link set qvs0 up
    ip -n "$s" route add default via "$TUNNEL_GATEWAY_SERVER_SIDE"
    ip -n "$s" address add "$TUNNEL_BEHIND_SERVER/32" dev lo
    ip -n "$s" address add 10.78.0.200/32 dev lo

    mkdir -p "/etc/netns/$c"
    printf 'nameserver 192.0.2.53\n' >"/etc/netns/$c/resolv.conf"
}

tunnel_netns_down() {
    tunnel_netns_names "$1"
    local ns
    for ns in "$TUNNEL_NS_CLIENT" "$TUNNEL_NS_GATEWAY" "$TUNNEL_NS_SERVER"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "/etc/netns/${TUNNEL_NS_CLIENT:?}"
    rmdir /etc/netns 2>/dev/null || true
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case "${1:-}" in
    up) tunnel_netns_up "${2:?prefix}" ;;
    down) tunnel_netns_down "${2:?prefix}" ;;
    *)
        echo "usage: $0 up|down PREFIX" >&2
        exit 2
        ;;
    esac
fi

#!/usr/bin/env bash
# Tunnel throughput: iperf3 (TCP, one stream, 10 seconds) from the client namespace to the server
# namespace of scripts/lib/tunnel-netns.sh, four ways:
#   veth          the bare routed veth path (client - gateway - server), no tunnel
#   wireguard-go  wireguard-go at both ends, configured with wg (wireguard-tools)
#   floor         bench/tunnel/tunnel_floor in the client namespace (TUN read and one sendmsg;
#                 receive and one TUN write; no cipher, no session), the test tunnel server
#                 without a key in the server one
#   helper        the helper in the client namespace, the test tunnel server in the server one
# Prints for each Mbit/s and CPU seconds per GB carried at the client end and at the far end, the
# ratios helper/floor and helper/wireguard-go, the helper's peak resident memory, and whether the
# far end set the pace of a tunnel run.
#
#   sudo bench/tunnel/run.sh [BUILD_DIR]     (default build/release, configured and built here)
#
# The test tunnel server is a test peer, not a production server (one thread for its UDP side, one
# for its TUN side), and its writes to its TUN device also run the receiving TCP stack: when it
# drops datagrams with a full receive buffer, or its UDP thread is busy all the time, the far end,
# not the helper, sets the pace (each drop costs TCP a retransmission).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=10

if [ "$(id -u)" -ne 0 ]; then
    echo "run as root: the benchmark makes network namespaces and TUN devices" >&2
    exit 1
fi
for tool in ip iperf3 wireguard-go wg; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    }
done

(cd "$root" && cmake --preset release -B "$build" >/dev/null)
cmake --build "$build" -j 4 --target com.yelto.Quorvane.Helper test_tunnel_server \
    e2e_tunnel_client tunnel_floor >/dev/null
bin=$build/bin

# shellcheck source=../../scripts/lib/tunnel-netns.sh
source "$root/scripts/lib/tunnel-netns.sh"
# shellcheck source=../../scripts/lib/test-env.sh
source "$root/scripts/lib/test-env.sh"
prefix="qvb$$"
work=$(mktemp -d /tmp/quorvane-bench-XXXXXX)
cleanup() {
    tunnel_netns_down "$prefix"
    rm -rf "$work"
}
on_exit cleanup

tunnel_netns_up "$prefix"
client=$TUNNEL_NS_CLIENT
server=$TUNNEL_NS_SERVER

clock_ticks=$(getconf CLK_TCK)
# CPU time of a process so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Datagrams a namespace's UDP sockets dropped so far because their receive buffer was full.
udp_receive_drops() { ip netns exec "$1" awk '/^Udp:/ { n++; if (n == 2) print $6 }' /proc/net/snmp; }
# "tid ticks" for every thread of a process.
thread_ticks() {
    local stat
    for stat in /proc/"$1"/task/*/stat; do
        awk '{ print $1, $14 + $15 }' "$stat" 2>/dev/null || true
    done
}
# The busiest thread's share of one CPU between two thread_ticks snapshots, in percent.
busiest_thread() { # before-snapshot after-snapshot seconds
    awk -v s="$3" -v hz="$clock_ticks" 'NR == FNR { before[$1] = $2; next }
        { d = $2 - before[$1]; if (d > max) max = d }
        END { printf "%d", 100 * max / hz / s }' <(echo "$1") <(echo "$2")
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Whether a tunnel run's far end set the pace: datagrams it dropped with a full receive buffer, or
# a thread of it busy all the time (90% of a CPU or more).
far_end_verdict() { # drops busiest-percent
    if [ "$1" -gt 0 ] || [ "$2" -ge 90 ]; then
        echo "yes (drops $1, busiest thread ${2}%)"
    else
        echo "no (drops $1, busiest thread ${2}%)"
    fi
}

# Seconds of CPU per 10^9 bytes: ticks, MiB carried.
per_gb() { awk -v t="$1" -v m="$2" -v hz="$clock_ticks" \
    'BEGIN { if (m > 0) printf "%.2f", (t / hz) / (m * 1048576 / 1e9); else print "n/a" }'; }

# One iperf3 run to address; sets mbits and mbytes (MiB) from the receiver's line.
measure() {
    local address=$1 output
    ip netns exec "$server" iperf3 -s -1 -B "$address" >/dev/null 2>&1 &
    local iperf_server=$!
    track_pid "$iperf_server"
    sleep 0.5
    output=$(ip netns exec "$client" iperf3 -c "$address" -t "$seconds" -P 1 -f m)
    wait "$iperf_server" 2>/dev/null || true
    # "[  5]   0.00-10.00  sec  25.7 GBytes  22107 Mbits/sec   receiver": MiB carried, Mbit/s.
    read -r mbytes mbits < <(awk '/receiver/ {
        for (i = 1; i <= NF; i++) {
            if ($i == "KBytes") t = $(i-1) / 1024
            if ($i == "MBytes") t = $(i-1)
            if ($i == "GBytes") t = $(i-1) * 1024
            if ($i == "Mbits/sec") r = $(i-1)
        }
        print t, r }' <<<"$output")
    if [ -z "${mbits:-}" ]; then
        echo "iperf3 gave no result:" >&2
        echo "$output" >&2
        exit 1
    fi
}

# --- bare veth -----------------------------------------------------------------------------
measure "$TUNNEL_SERVER_ADDRESS"
veth_mbits=$mbits

# --- wireguard-go ----------------------------------------------------------------------------
umask 077
wg genkey >"$work/c.key"
wg genkey >"$work/s.key"
client_pub=$(wg pubkey <"$work/c.key")
server_pub=$(wg pubkey <"$work/s.key")
WG_PROCESS_FOREGROUND=1 ip netns exec "$client" wireguard-go qvwgc >"$work/wgc.log" 2>&1 &
wg_client_pid=$!
track_pid "$wg_client_pid"
WG_PROCESS_FOREGROUND=1 ip netns exec "$server" wireguard-go qvwgs >"$work/wgs.log" 2>&1 &
wg_server_pid=$!
track_pid "$wg_server_pid"
wait_for 50 ip -n "$client" link show qvwgc >/dev/null 2>&1
wait_for 50 ip -n "$server" link show qvwgs >/dev/null 2>&1
ip netns exec "$server" wg set qvwgs private-key "$work/s.key" listen-port 51820 \
    peer "$client_pub" allowed-ips 10.79.0.2/32
ip netns exec "$client" wg set qvwgc private-key "$work/c.key" \
    peer "$server_pub" endpoint "$TUNNEL_SERVER_ADDRESS:51820" allowed-ips 10.79.0.1/32
ip -n "$server" address add 10.79.0.1/30 dev qvwgs
ip -n "$client" address add 10.79.0.2/30 dev qvwgc
ip -n "$server" link set qvwgs up
ip -n "$client" link set qvwgc up
wait_for 25 ip netns exec "$client" ping -c 1 -W 1 10.79.0.1 >/dev/null
wg_client_before=$(cpu_ticks "$wg_client_pid")
wg_server_before=$(cpu_ticks "$wg_server_pid")
measure 10.79.0.1
wg_mbits=$mbits
wg_client_cpu=$(per_gb $(($(cpu_ticks "$wg_client_pid") - wg_client_before)) "$mbytes")
wg_server_cpu=$(per_gb $(($(cpu_ticks "$wg_server_pid") - wg_server_before)) "$mbytes")
wg_mtu=$(ip -n "$client" -o link show qvwgc | sed -n 's/.* mtu \([0-9]*\).*/\1/p')
kill "$wg_client_pid" "$wg_server_pid"

# One tunnel run through the test tunnel server (started as $TUNNEL_SERVER_PID) and the client
# process $1; sets mbits, client_cpu, server_cpu and far_end.
measure_tunnel() {
    local client_pid=$1 client_before server_before drops_before threads_before started
    client_before=$(cpu_ticks "$client_pid")
    server_before=$(cpu_ticks "$TUNNEL_SERVER_PID")
    drops_before=$(udp_receive_drops "$server")
    threads_before=$(thread_ticks "$TUNNEL_SERVER_PID")
    started=$(now)
    measure "$TUNNEL_SERVER_INNER"
    local wall drops busiest
    wall=$(elapsed "$started" "$(now)")
    drops=$(($(udp_receive_drops "$server") - drops_before))
    busiest=$(busiest_thread "$threads_before" "$(thread_ticks "$TUNNEL_SERVER_PID")" "$wall")
    client_cpu=$(per_gb $(($(cpu_ticks "$client_pid") - client_before)) "$mbytes")
    server_cpu=$(per_gb $(($(cpu_ticks "$TUNNEL_SERVER_PID") - server_before)) "$mbytes")
    far_end=$(far_end_verdict "$drops" "$busiest")
}

stop_tunnel_server() {
    kill "$TUNNEL_SERVER_PID"
    wait "$TUNNEL_SERVER_PID" 2>/dev/null || true
    wait_for 50 sh -c "! ip -n '$server' link show qvtun0 >/dev/null 2>&1"
}

# --- the floor ---------------------------------------------------------------------------------
start_tunnel_server "$bin" "$work/server.out" --session-id 77
floor_unit=$((90 + $$ % 9))
ip netns exec "$client" "$bin/tunnel_floor" --server "$TUNNEL_SERVER_ADDRESS:443" \
    --unit "$floor_unit" --session-id 77 >"$work/floor.out" &
floor_pid=$!
track_pid "$floor_pid"
wait_for 50 grep -qs ready "$work/floor.out"
ip -n "$client" address add "$TUNNEL_CLIENT_INNER" peer "$TUNNEL_SERVER_INNER/30" dev "utun$floor_unit"
ip -n "$client" link set "utun$floor_unit" mtu 1320 up
measure_tunnel "$floor_pid"
floor_mbits=$mbits floor_cpu=$client_cpu floor_server_cpu=$server_cpu floor_far_end=$far_end
kill "$floor_pid"
wait "$floor_pid" 2>/dev/null || true
stop_tunnel_server

# --- the helper --------------------------------------------------------------------------------
key=0123456789abcdef0123456789abcdef
nonce=bench-nonce1
start_tunnel_server "$bin" "$work/server.out" --session-id 77 --session-text bench --key "$key" --nonce "$nonce"

QUORVANE_HELPER_SOCKET=$work/helper.sock QUORVANE_HELPER_RUNTIME_DIR=$work/run QUORVANE_HELPER_STATE_DIR=$work/state \
    QUORVANE_HELPER_AUTHORIZED_CLIENT=$bin/e2e_tunnel_client \
    ip netns exec "$client" "$bin/com.yelto.Quorvane.Helper" 2>"$work/helper.log" &
helper_pid=$!
track_pid "$helper_pid"
"$bin/e2e_tunnel_client" --socket "$work/helper.sock" --server "$TUNNEL_SERVER_ADDRESS" \
    --ip "$TUNNEL_CLIENT_INNER" --cidr "$TUNNEL_SERVER_INNER/30" --route 0.0.0.0/0 \
    --dns 192.0.2.53 --session-id 77 --session-text bench --key "$key" --nonce "$nonce" \
    --username bench >"$work/client.out" &
track_pid "$!"
if ! wait_for 150 grep -q '^status 1$' "$work/client.out"; then
    echo "the tunnel did not come up; client saw:" >&2
    cat "$work/client.out" >&2
    exit 1
fi
measure_tunnel "$helper_pid"
helper_mbits=$mbits helper_cpu=$client_cpu helper_server_cpu=$server_cpu helper_far_end=$far_end
helper_hwm=$(awk '/^VmHWM/ { print $2, $3 }' "/proc/$helper_pid/status")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo
echo "iperf3 TCP, one stream, ${seconds} s, client namespace -> server namespace via the gateway"
echo "(tunnel MTU 1320; wireguard-go MTU ${wg_mtu}); CPU s/GB: CPU seconds per 10^9 bytes carried"
printf '%-14s %8s %14s %14s  %s\n' path Mbit/s "CPU s/GB" "far end s/GB" "far end the limit"
printf '%-14s %8s %14s %14s  %s\n' veth "$veth_mbits" - - -
printf '%-14s %8s %14s %14s  %s\n' wireguard-go "$wg_mbits" "$wg_client_cpu" "$wg_server_cpu" -
printf '%-14s %8s %14s %14s  %s\n' floor "$floor_mbits" "$floor_cpu" "$floor_server_cpu" \
    "$floor_far_end"
printf '%-14s %8s %14s %14s  %s\n' helper "$helper_mbits" "$helper_cpu" "$helper_server_cpu" \
    "$helper_far_end"
echo
echo "helper/floor:        throughput $(ratio "$helper_mbits" "$floor_mbits")," \
    "CPU s/GB $(ratio "$helper_cpu" "$floor_cpu")"
echo "helper/wireguard-go: throughput $(ratio "$helper_mbits" "$wg_mbits")," \
    "CPU s/GB $(ratio "$helper_cpu" "$wg_client_cpu")"
echo "helper: peak RSS ${helper_hwm}"

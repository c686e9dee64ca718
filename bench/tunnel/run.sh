#!/usr/bin/env bash
# Tunnel throughput: iperf3 (TCP, one stream, 10 seconds) between the client and the server
# namespace of scripts/lib/tunnel-netns.sh, in both directions (up: the client namespace sends;
# down: iperf3 -R, the server namespace sends), four ways:
#   veth          the bare routed veth path (client - gateway - server), no tunnel
#   wireguard-go  wireguard-go at both ends, configured with wg (wireguard-tools)
#   floor         bench/tunnel/tunnel_floor in the client namespace (TUN read and one sendmsg;
#                 receive and one TUN write; no cipher, no session), the test tunnel server
#                 without a key in the server one
#   helper        the helper in the client namespace, the test tunnel server in the server one
# Prints for each run Mbit/s and CPU seconds per GB carried at the client end and at the far end;
# for the floor's and the helper's runs whether the far end set the pace; per direction the
# ratios helper/floor and helper/wireguard-go; the helper's peak resident memory.
#
#   sudo bench/tunnel/run.sh [BUILD_DIR]     (default build/release, configured and built here)
#
# Every process it starts inherits its CPU affinity: on a busy machine run it on quiet cores,
# say `taskset -c 4-7 bench/tunnel/run.sh`; it prints the cores and the load.
#
# The test tunnel server is a test peer, not a production server. With a TUN interface it runs
# four threads: UDP receive and open, TUN write, TUN read and seal, UDP send. Writing a packet to
# its TUN interface also runs the server namespace's TCP stack on it, and each datagram it sends
# crosses the gateway on the sending thread's CPU: both count as the far end's work. The far end
# sets the pace of a run when one of its threads is busy all the time (90% or more of the
# transfer on a CPU, or runnable and waiting for one), or when it drops anything it was to pass
# on, at its UDP socket's buffers or its TUN interface's queue: each drop costs TCP a
# retransmission. Drops at the client's socket show the client, not the far end, falling behind.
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

if [ ! -r /proc/self/schedstat ]; then
    echo "this kernel keeps no scheduler statistics (/proc/PID/schedstat), which judge the far end" >&2
    exit 1
fi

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
# A counter of a namespace's UDP sockets so far: RcvbufErrors (datagrams dropped at a full receive
# buffer) or SndbufErrors (at a full send buffer).
udp_counter() { # namespace name
    ip netns exec "$1" awk -v name="$2" '/^Udp:/ { n++
        if (n == 1) for (i = 2; i <= NF; i++) column[$i] = i
        else print $column[name] }' /proc/net/snmp
}
# Packets an interface of a namespace dropped so far on their way out (for a TUN interface: its
# queue to the reading process was full).
tx_dropped() { ip netns exec "$1" cat "/sys/class/net/$2/statistics/tx_dropped"; }
# "tid nanoseconds" for every thread of a process: time on a CPU plus time runnable and waiting
# for one, so that a thread held back by a busy machine still counts as busy.
thread_busy_ns() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" '{ print tid, $1 + $2 }' "$task/schedstat" 2>/dev/null || true
    done
}
# "percent tid": the busiest thread between two thread_busy_ns snapshots and its share of the time.
busiest_thread() { # before-snapshot after-snapshot seconds
    awk -v s="$3" 'NR == FNR { before[$1] = $2; next }
        { d = $2 - before[$1]; if (d > max) { max = d; tid = $1 } }
        END { printf "%d %s\n", 100 * max / 1e9 / s, tid }' <(echo "$1") <(echo "$2")
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Seconds of CPU per 10^9 bytes: ticks, MiB carried.
per_gb() { awk -v t="$1" -v m="$2" -v hz="$clock_ticks" \
    'BEGIN { if (m > 0) printf "%.2f", (t / hz) / (m * 1048576 / 1e9); else print "n/a" }'; }

# One iperf3 run to address, up or down (iperf3 -R); sets mbits and mbytes (MiB) from the
# receiver's line. Runs the command in before_transfer just before the client starts and the one
# in after_transfer as soon as it ends (both "true" unless set).
before_transfer=true
after_transfer=true
measure() {
    local address=$1 direction=$2 output reverse=()
    [ "$direction" = down ] && reverse=(-R)
    ip netns exec "$server" iperf3 -s -1 -B "$address" >/dev/null 2>&1 &
    local iperf_server=$!
    track_pid "$iperf_server"
    sleep 0.5
    "$before_transfer"
    output=$(ip netns exec "$client" iperf3 -c "$address" -t "$seconds" -P 1 -f m "${reverse[@]}")
    "$after_transfer"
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

cores=$(taskset -pc $$ | sed 's/.*: //')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
directions=(up down)
# Each run's figures by "path direction": Mbit/s, CPU s/GB at the client end and at the far end,
# and whether the far end set the pace.
declare -A run_mbits run_cpu run_far_cpu run_far_end

# measure_run PATH DIRECTION ADDRESS [CLIENT_PID FAR_PID]: one run, with the CPU the two processes
# (when given) spent per GB carried.
measure_run() {
    local key="$1 $2" address=$3 client_pid=${4:-} far_pid=${5:-} client_before far_before
    if [ -n "$client_pid" ]; then
        client_before=$(cpu_ticks "$client_pid")
        far_before=$(cpu_ticks "$far_pid")
    fi
    measure "$address" "$2"
    run_mbits[$key]=$mbits
    run_cpu[$key]=-
    run_far_cpu[$key]=-
    run_far_end[$key]=-
    if [ -n "$client_pid" ]; then
        run_cpu[$key]=$(per_gb $(($(cpu_ticks "$client_pid") - client_before)) "$mbytes")
        run_far_cpu[$key]=$(per_gb $(($(cpu_ticks "$far_pid") - far_before)) "$mbytes")
    fi
}

# --- bare veth -----------------------------------------------------------------------------
for direction in "${directions[@]}"; do
    measure_run veth "$direction" "$TUNNEL_SERVER_ADDRESS"
done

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
for direction in "${directions[@]}"; do
    measure_run wireguard-go "$direction" 10.79.0.1 "$wg_client_pid" "$wg_server_pid"
done
wg_mtu=$(ip -n "$client" -o link show qvwgc | sed -n 's/.* mtu \([0-9]*\).*/\1/p')
kill "$wg_client_pid" "$wg_server_pid"

# --- whether the test tunnel server set the pace -------------------------------------------------
# "far-end-drops client-socket-drops": what the test tunnel server's namespace dropped at its UDP
# socket (either buffer) and at its TUN interface's queue, and what the client's UDP socket dropped
# at its full receive buffer.
drop_counters() {
    echo $(($(udp_counter "$server" RcvbufErrors) + $(udp_counter "$server" SndbufErrors) +
        $(tx_dropped "$server" qvtun0))) "$(udp_counter "$client" RcvbufErrors)"
}
far_end_before() {
    far_threads_before=$(thread_busy_ns "$TUNNEL_SERVER_PID")
    far_drops_before=$(drop_counters)
    transfer_started=$(now)
}
# Sets far_end: the verdict, with the busiest thread and the drops during the transfer.
far_end_after() {
    local seconds_taken busiest tid name far_drops client_drops
    seconds_taken=$(elapsed "$transfer_started" "$(now)")
    read -r busiest tid < <(busiest_thread "$far_threads_before" \
        "$(thread_busy_ns "$TUNNEL_SERVER_PID")" "$seconds_taken")
    name=$(cat "/proc/$TUNNEL_SERVER_PID/task/$tid/comm" 2>/dev/null || echo "$tid")
    read -r far_drops client_drops < <(awk -v b="$far_drops_before" -v a="$(drop_counters)" \
        'BEGIN { split(b, x, " "); split(a, y, " "); print y[1] - x[1], y[2] - x[2] }')
    far_end=no
    if [ "$busiest" -ge 90 ] || [ "$far_drops" -gt 0 ]; then far_end=yes; fi
    far_end="$far_end (busiest thread ${busiest}% $name, drops $far_drops;"
    far_end+=" client socket drops $client_drops)"
}

# measure_tunnel PATH CLIENT_PID: both directions through the test tunnel server (started as
# $TUNNEL_SERVER_PID) and the client process.
measure_tunnel() {
    local direction
    for direction in "${directions[@]}"; do
        before_transfer=far_end_before after_transfer=far_end_after
        measure_run "$1" "$direction" "$TUNNEL_SERVER_INNER" "$2" "$TUNNEL_SERVER_PID"
        before_transfer=true after_transfer=true
        run_far_end[$1 $direction]=$far_end
    done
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
measure_tunnel floor "$floor_pid"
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
measure_tunnel helper "$helper_pid"
helper_hwm=$(awk '/^VmHWM/ { print $2, $3 }' "/proc/$helper_pid/status")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo
echo "iperf3 TCP, one stream, ${seconds} s each way, client namespace <-> server namespace via the"
echo "gateway (up: the client sends; down: iperf3 -R, the server sends); tunnel MTU 1320,"
echo "wireguard-go MTU ${wg_mtu}; CPU s/GB: CPU seconds per 10^9 bytes carried"
echo "cores ${cores}; load ${load_before} before, $(cut -d' ' -f1-3 /proc/loadavg) after"
printf '%-13s %-5s %8s %9s %13s  %s\n' path way Mbit/s "CPU s/GB" "far end s/GB" "far end the limit"
for path in veth wireguard-go floor helper; do
    for direction in "${directions[@]}"; do
        key="$path $direction"
        printf '%-13s %-5s %8s %9s %13s  %s\n' "$path" "$direction" "${run_mbits[$key]}" \
            "${run_cpu[$key]}" "${run_far_cpu[$key]}" "${run_far_end[$key]}"
    done
done
echo
for direction in "${directions[@]}"; do
    printf '%-5s helper/floor: throughput %s, CPU s/GB %s; helper/wireguard-go: throughput %s, CPU s/GB %s\n' \
        "$direction" \
        "$(ratio "${run_mbits[helper $direction]}" "${run_mbits[floor $direction]}")" \
        "$(ratio "${run_cpu[helper $direction]}" "${run_cpu[floor $direction]}")" \
        "$(ratio "${run_mbits[helper $direction]}" "${run_mbits[wireguard-go $direction]}")" \
        "$(ratio "${run_cpu[helper $direction]}" "${run_cpu[wireguard-go $direction]}")"
done
echo "helper: peak RSS ${helper_hwm}"

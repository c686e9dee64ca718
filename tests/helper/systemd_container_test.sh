#!/usr/bin/env bash
# The installer and the hardened service under a real systemd: Debian's systemd boots as PID 1 in
# a container over an overlay of this machine's root (all writes land in a scratch directory),
# with a network namespace of its own that a veth joins to a namespace with the test tunnel
# server. There the installer runs as the application's installation runs it, approving a test
# uid; the socket unit listens; a connection of that uid starts the service, which carries a
# whole-traffic session with DNS through the tunnel; the client leaving ends the service with
# success, resolv.conf restored and the routes gone; the next connection starts it again.
#   systemd_container_test.sh INSTALLER
# Beside INSTALLER sit the helper, e2e_tunnel_client and test_tunnel_server.
set -euo pipefail
bin=$(dirname "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root for namespaces and the container"
for tool in systemd-nspawn nsenter setpriv unshare ip; do
    command -v "$tool" >/dev/null || skip "$tool is missing (systemd-container, util-linux, iproute2)"
done
[ -x /lib/systemd/systemd ] || skip "systemd is not installed"
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
if ! unshare --mount --propagation private true 2>/dev/null; then
    skip "the kernel refuses a private mount namespace"
fi

# Everything below runs in a private mount namespace: the overlay and the named network namespaces
# vanish with it even when this script is killed.
if [ -z "${QV_CONTAINER_TEST_INNER:-}" ]; then
    QV_CONTAINER_TEST_INNER=1 exec unshare --mount --propagation private "$0" "$@"
fi

# shellcheck source=scripts/lib/tunnel-netns.sh
source "$root/scripts/lib/tunnel-netns.sh"
# shellcheck source=scripts/lib/test-env.sh
source "$root/scripts/lib/test-env.sh"

# Records a process for the reaper below: its pid with its start time, so that a pid used again
# by then is left alone.
startTime() { cut -d ' ' -f 22 "/proc/$1/stat" 2>/dev/null || true; }
remember() { echo "$1 $(startTime "$1")" >>"$scratch/pids"; }

# The test's own cgroups in the hierarchies the container's systemd manages (the named systemd
# one of cgroup v1 and the unified one), so that its subtree is not shared with anyone; their
# paths go to SCRATCH/cgroups.
ownCgroups() {
    local line path mount
    while IFS= read -r line; do
        path=${line#*:*:}
        case "$line" in
        *:name=systemd:*) mount=/sys/fs/cgroup/systemd ;;
        0::*) mount=/sys/fs/cgroup/unified && [ -d "$mount" ] || mount=/sys/fs/cgroup ;;
        *) continue ;;
        esac
        [ -w "$mount${path%/}/cgroup.procs" ] || continue
        mkdir "$mount${path%/}/$prefix" || return 1
        echo "$mount${path%/}/$prefix" >>"$scratch/cgroups"
        echo "$$" >"$mount${path%/}/$prefix/cgroup.procs" || return 1
    done </proc/self/cgroup
}

# Moves this script back to the parent cgroups and removes the test's cgroups with whatever the
# container left in them.
removeCgroups() {
    local cgroup
    [ -f "$scratch/cgroups" ] || return 0
    while IFS= read -r cgroup; do
        echo "$$" >"$(dirname "$cgroup")/cgroup.procs" 2>/dev/null || true
        find "$cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null || true
    done <"$scratch/cgroups"
}

# The reaper: runs outside the test's process tree (a test runner's time limit kills the whole
# tree with SIGKILL, leaving no chance to clean up) and, once the test is gone, kills what it
# left running and removes its namespaces, mounts and files.
#   --reap TEST_PID PREFIX SCRATCH
if [ "${1:-}" = --reap ]; then
    testPid=$2 prefix=$3 scratch=$4
    while kill -0 "$testPid" 2>/dev/null; do sleep 1; done
    [ -d "$scratch" ] || exit 0 # the test cleaned up after itself
    while read -r pid started; do
        if [ "$(startTime "$pid")" = "$started" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    done <"$scratch/pids"
    sleep 1
    umount -l "$scratch/root" 2>/dev/null || true
    umount -l "$scratch/rw" 2>/dev/null || true
    tunnel_netns_down "$prefix"
    removeCgroups
    rm -rf "$scratch"
    exit 0
fi

label=com.yelto.Quorvane.Helper
service=$label.service
socketUnit=$label.socket
socketPath=/run/$label.sock
client="" # the authorized client path, as the installed unit names it
approvedUid=4321
prefix="qvsd$$"
scratch=$(mktemp -d /tmp/qv-systemd-test.XXXXXX)
tree=$scratch/root
nspawnPid=""
leader=""

fail() {
    echo "FAIL: $*"
    for f in "$scratch"/*.out "$scratch"/*.log; do
        [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
    done
    echo "--- routes and rules of the container's network"
    ip -n "$TUNNEL_NS_CLIENT" route show table all 2>&1 | grep -v '^local\|^broadcast' || true
    ip -n "$TUNNEL_NS_CLIENT" rule 2>&1 || true
    if [ -n "$leader" ]; then
        echo "--- journal of $service"
        inside journalctl --no-pager -n 60 -u "$service" -u "$socketUnit" 2>&1 || true
    fi
    exit 1
}

# Runs a command inside the container (all its namespaces) as root.
inside() { nsenter --target "$leader" --all -- "$@"; }

cleanup() {
    stop_tracked
    if [ -n "$nspawnPid" ] && kill -0 "$nspawnPid" 2>/dev/null; then
        # SIGTERM asks the container's systemd to shut down; it is killed if it takes too long.
        kill -TERM "$nspawnPid" 2>/dev/null || true
        for _ in $(seq 1 300); do
            kill -0 "$nspawnPid" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL "$nspawnPid" 2>/dev/null || true
        wait "$nspawnPid" 2>/dev/null || true
    fi
    umount -l "$tree" 2>/dev/null || true
    umount -l "$scratch/rw" 2>/dev/null || true
    tunnel_netns_down "$prefix"
    removeCgroups
    rm -rf "$scratch"
}
on_exit cleanup
: >"$scratch/pids"
(setsid "$0" --reap "$$" "$prefix" "$scratch" </dev/null >/dev/null 2>&1 &)
ownCgroups || skip "cannot make cgroups of its own for the container"

# --- the container's tree and network
# The writes go to a tmpfs (an overlay's upper layer cannot be on some file systems, overlayfs
# among them).
mkdir -p "$scratch/rw" "$tree"
mount -t tmpfs -o mode=0755 tmpfs "$scratch/rw"
mkdir -p "$scratch/rw/upper" "$scratch/rw/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/rw/upper,workdir=$scratch/rw/work" "$tree" ||
    skip "cannot mount an overlay of / (the root file system may not allow it)"
install -m 0755 "$bin/quorvane-helper-installer" "$bin/$label" "$tree/usr/local/bin/"
printf 'nameserver 192.0.2.53\n' >"$scratch/resolv.conf.before"
rm -f "$tree/etc/resolv.conf"
cp "$scratch/resolv.conf.before" "$tree/etc/resolv.conf"
# A machine id of its own, so that the boot is not a first boot that asks for settings.
systemd-id128 new >"$tree/etc/machine-id"
# Nothing left from an earlier installation on this machine.
rm -f "$tree/etc/systemd/system/$service" "$tree/etc/systemd/system/$socketUnit" \
    "$tree/etc/systemd/system/sockets.target.wants/$socketUnit" "$tree/etc/quorvane/authorized-users"

tunnel_netns_up "$prefix"
start_tunnel_server "$bin" "$scratch/server.log" || fail "the tunnel server did not start"
remember "${QV_PIDS[-1]}"

# --- boot
systemd-nspawn --quiet --directory="$tree" --boot --register=no --keep-unit \
    --network-namespace-path="/run/netns/$TUNNEL_NS_CLIENT" --bind=/dev/net/tun \
    --capability=CAP_NET_ADMIN --resolv-conf=off --timezone=off --link-journal=no --machine="$prefix" \
    >"$scratch/console.log" 2>&1 </dev/null &
nspawnPid=$!
remember "$nspawnPid"
for _ in $(seq 1 300); do
    kill -0 "$nspawnPid" 2>/dev/null || skip "the container did not start: $(tail -n 5 "$scratch/console.log")"
    children=$(cat "/proc/$nspawnPid/task/$nspawnPid/children" 2>/dev/null || true)
    for child in $children; do
        [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ] && leader=$child
    done
    [ -n "$leader" ] && break
    sleep 0.2
done
[ -n "$leader" ] || skip "no systemd in the container: $(tail -n 5 "$scratch/console.log")"
remember "$leader" # killing the container's PID 1 ends every process in it
# Booting takes about 20 s on an idle machine; a loaded one gets far more.
# Until its manager listens, systemctl cannot connect; after that it waits for the boot's end.
state=""
bootDeadline=$((SECONDS + 300))
while [ "$SECONDS" -lt "$bootDeadline" ]; do
    state=$(timeout $((bootDeadline - SECONDS + 1)) nsenter --target "$leader" --all -- \
        systemctl is-system-running --wait 2>&1 || true)
    case "$state" in
    running | degraded) break ;;
    esac
    sleep 1
done
case "$state" in
running | degraded) ;;
*) skip "the container did not boot (state: $state)" ;;
esac

# --- installation as the application's installation runs it, approving the test uid
inside env -i PKEXEC_UID="$approvedUid" PATH=/usr/bin:/bin /usr/local/bin/quorvane-helper-installer ||
    fail "installer failed"
[ "$(inside cat /etc/quorvane/authorized-users)" = "$approvedUid" ] || fail "uid not approved"
# What the installer wrote is, byte for byte, what the build installs.
for unit in "$service" "$socketUnit"; do
    cmp -s "$tree/etc/systemd/system/$unit" "$bin/../generated/systemd/$unit" ||
        fail "the installer's $unit differs from the build's"
done
inside systemctl is-active --quiet "$socketUnit" || fail "the socket unit does not listen"
inside test -S "$socketPath" || fail "no socket at $socketPath"
[ "$(inside systemctl is-active "$service" || true)" = inactive ] || fail "service runs before a client"
# The test's client plays the application at the path the installed unit names.
client=$(inside sed -n 's/^Environment="QUORVANE_HELPER_AUTHORIZED_CLIENT=\(.*\)"$/\1/p' \
    "/etc/systemd/system/$service")
[ -n "$client" ] || fail "the unit names no authorized client"
install -D -m 0755 "$bin/e2e_tunnel_client" "$tree$client"

routesBefore=$(ip -n "$TUNNEL_NS_CLIENT" route show table all)

# A whole-traffic session with DNS as the approved (not root) uid; sets clientPid.
startClient() {
    nsenter --target "$leader" --all -- setpriv --reuid="$approvedUid" --regid="$approvedUid" \
        --clear-groups "$client" --socket "$socketPath" --server "$TUNNEL_SERVER_ADDRESS" \
        --ip "$TUNNEL_CLIENT_INNER" --cidr "$TUNNEL_SERVER_INNER/30" --route 0.0.0.0/0 \
        --dns 10.77.0.53 --session-id "$QV_TEST_SESSION_ID" --session-text "$QV_TEST_SESSION_TEXT" \
        --key "$QV_TEST_KEY" --nonce "$QV_TEST_NONCE" --username demo@example.test >"$1" 2>&1 &
    local pid=$!
    track_pid "$pid"
    remember "$pid"
    # nsenter forks once to enter the PID namespace; setpriv execs the client in that child.
    clientPid=""
    for _ in $(seq 1 100); do
        clientPid=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null || true)
        [ -n "$clientPid" ] && break
        sleep 0.1
    done
    [ -n "$clientPid" ] || fail "the client did not start"
    track_pid "$clientPid"
    remember "$clientPid"
}

serviceProperty() { inside systemctl show -P "$1" "$service"; }
serviceIs() { [ "$(serviceProperty ActiveState)" = "$1" ]; }

# Waits until the service has ended and checks that it ended with success.
expectServiceEndedWell() {
    wait_for 300 serviceIs inactive || fail "the service did not end ($1)"
    [ "$(serviceProperty Result)" = success ] || fail "service result $(serviceProperty Result) ($1)"
    [ "$(serviceProperty ExecMainStatus)" = 0 ] || fail "exit status $(serviceProperty ExecMainStatus) ($1)"
}

# Ends the client as the user quitting does: it disconnects, awaits status 0 and exits 0.
endClient() {
    kill -TERM "$1"
    local tries=300
    while kill -0 "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "the client did not end"
        sleep 0.2
    done
}

# --- first connection: the service starts and carries the session
startClient "$scratch/client1.out"
wait_for 300 grep -q '^status 1$' "$scratch/client1.out" || fail "the tunnel did not come up"
serviceIs active || fail "service not active during the session"
# The session ran under the hardened service, with no more than these capabilities.
for expected in NoNewPrivileges=yes PrivateTmp=yes ProtectHome=yes \
    "CapabilityBoundingSet=cap_kill cap_net_admin cap_sys_ptrace"; do
    [ "$(serviceProperty "${expected%%=*}")" = "${expected#*=}" ] ||
        fail "${expected%%=*} is $(serviceProperty "${expected%%=*}")"
done
helperPid=$(serviceProperty MainPID)
capBound=$(inside grep '^CapBnd:' "/proc/$helperPid/status")
[ "${capBound##*[[:space:]]}" = 0000000000081020 ] || fail "the helper's bound: $capBound"
firstRun=$(serviceProperty InvocationID)
inside ping -c 3 -W 5 "$TUNNEL_BEHIND_SERVER" >"$scratch/ping.log" 2>&1 ||
    fail "no ping through the tunnel"
inside grep -q '^nameserver 10.77.0.53' /etc/resolv.conf ||
    fail "resolv.conf not changed: $(inside cat /etc/resolv.conf)"
endClient "$clientPid"
grep -q '^status 0$' "$scratch/client1.out" || fail "the client saw no disconnection"
expectServiceEndedWell "first connection"
[ "$(inside cat /etc/resolv.conf)" = "$(cat "$scratch/resolv.conf.before")" ] ||
    fail "resolv.conf not restored: $(inside cat /etc/resolv.conf)"
[ "$(ip -n "$TUNNEL_NS_CLIENT" route show table all)" = "$routesBefore" ] ||
    fail "routes left behind: $(ip -n "$TUNNEL_NS_CLIENT" route show table all)"

# --- the next connection starts the service again
inside systemctl is-active --quiet "$socketUnit" || fail "the socket unit stopped listening"
startClient "$scratch/client2.out"
wait_for 300 grep -q '^status 1$' "$scratch/client2.out" || fail "the second session did not come up"
[ "$(serviceProperty InvocationID)" != "$firstRun" ] || fail "no new start of the service"
endClient "$clientPid"
expectServiceEndedWell "second connection"
echo "ok"

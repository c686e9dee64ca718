#!/usr/bin/env bash
# The installer's main() on the path without systemd, in a private mount and network namespace with
# scratch /usr/local, /etc, /run and /var/lib: it installs the helper, adds the approving user to
# the list, and starts the helper as a daemon (standard streams on /dev/null, none of the caller's
# other descriptors, default limits, a fixed environment); run again, it starts no second helper.
#   installer_namespace_test.sh INSTALLER
set -euo pipefail
installer=$1

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root for namespaces"
    exit 77
fi
if ! unshare --mount --net --propagation private true 2>/dev/null; then
    echo "skipped: the kernel refuses a private mount and network namespace"
    exit 77
fi

exec unshare --mount --net --propagation private bash -s "$installer" <<'INNER'
set -euo pipefail
installer=$1
for dir in /usr/local /etc /run /var/lib; do
    mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
scratch=$(mktemp -d)
helper=/usr/local/libexec/quorvane/com.yelto.Quorvane.Helper
fail() { echo "FAIL: $*"; exit 1; }

# The helpers of this mount namespace (other tests may run the same path in theirs).
ourNamespace=$(readlink /proc/$$/ns/mnt)
helpers() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ourNamespace" ] || continue
        # A reinstallation replaces the file under a running helper: "... (deleted)".
        case "$(readlink "$p/exe" 2>/dev/null)" in
            "$helper" | "$helper (deleted)") echo "${p#/proc/}" ;;
        esac
    done
    return 0
}
cleanup() {
    local p
    for p in $(helpers); do kill "$p" 2>/dev/null || true; done
    kill "${sleeper:-}" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# What a careless caller hands down: a writable descriptor, a pipe, low limits, its environment.
exec 7>"$scratch/writable"
exec 8< <(sleep 60)
sleeper=$!
ulimit -S -n 64
env -i PKEXEC_UID=4321 CALLER_SECRET=x PATH=/usr/bin:/bin "$installer" || fail "installer failed"

[ -x "$helper" ] || fail "helper not installed"
[ "$(stat -c '%u %a' /etc/quorvane/authorized-users)" = "0 644" ] || fail "list not root's, 0644"
[ "$(cat /etc/quorvane/authorized-users)" = "4321" ] || fail "list: $(cat /etc/quorvane/authorized-users)"

pid=""
for _ in $(seq 1 200); do
    pid=$(helpers | head -n 1)
    [ -n "$pid" ] && [ -S /run/com.yelto.Quorvane.Helper.sock ] && break
    sleep 0.1
done
[ -n "$pid" ] || fail "no helper running"
for fd in 0 1 2; do
    [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] || fail "fd $fd is $(readlink "/proc/$pid/fd/$fd")"
done
callerPipe=$(readlink /proc/$$/fd/8)
for fd in /proc/"$pid"/fd/*; do
    target=$(readlink "$fd")
    case "$target" in
        "$scratch"/* | "$callerPipe") fail "the helper inherited $target" ;;
    esac
done
grep -q '^Max open files *1024 ' "/proc/$pid/limits" || fail "$(grep 'open files' "/proc/$pid/limits")"
environment=$(tr '\0' '\n' <"/proc/$pid/environ")
[ "$environment" = "PATH=/usr/sbin:/usr/bin:/sbin:/bin" ] || fail "environment: $environment"

# A second installation while the helper runs: the list is kept and no second helper appears.
env -i SUDO_UID=4322 PATH=/usr/bin:/bin "$installer" || fail "second installer run failed"
[ "$(cat /etc/quorvane/authorized-users)" = "$(printf '4321\n4322')" ] || fail "list not extended"
for _ in $(seq 1 10); do
    [ "$(helpers)" = "$pid" ] || fail "helpers running: $(helpers | tr '\n' ' ')"
    sleep 0.1
done
echo "ok"
INNER

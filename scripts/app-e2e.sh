#!/usr/bin/env bash
# The application end to end, apart from the machine's network: three network namespaces (client,
# gateway, server), the test tunnel server in the server namespace, and in the client namespace,
# inside a private mount namespace (its own /usr/local, /run and /var/lib/quorvane), the test
# account service, an X server (Xvfb) and the real application at its installed path, which
# installs and starts the real helper itself. A user signs in with the demo account and connects
# by clicking; a ping crosses the tunnel; the application ends and the helper removes the tunnel.
# A screenshot of each state is kept in OUT_DIR.
#
#   sudo scripts/app-e2e.sh [--slow-link RATE:BYTES]... [--app-cpu] [--lose-route SECONDS]
#                           BIN_DIR OUT_DIR [APP_PATH]
#
# BIN_DIR holds Quorvane, com.yelto.Quorvane.Helper, quorvane-helper-installer,
# test_account_service and test_tunnel_server; APP_PATH is the build's authorized client path
# (default /usr/local/bin/Quorvane). Each --slow-link is one connect, in the order given, with a
# disconnect between: the account service's answers shaped to RATE (a tc rate such as 1mbit) as a
# slow link would bring them, and a session answer of BYTES. The time from each click to the
# connected state is printed. With --app-cpu, after each connect the script waits until the
# main table's routes stop changing and prints the application's CPU time from the connected state
# to the last route. With --lose-route, once connected and its routes in place, the client's
# default route is taken away for SECONDS and put back, and the tunnel must come back by itself:
# within 120 s the window shows connected, the tunnel's interface is there and a ping crosses it,
# on every sample for 20 s in a row. Exits 77 (skipped) without root, namespaces, tc or the X
# tools.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

inside=0
app_cpu=0
lose_route=''
slow_links=()
while [ "$#" -gt 0 ]; do
    case "$1" in
    --inside) inside=1 && shift ;;
    --slow-link) slow_links+=("$2") && shift 2 ;;
    --app-cpu) app_cpu=1 && shift ;;
    --lose-route) lose_route=$2 && shift 2 ;;
    *) break ;;
    esac
done
options=()
[ "$app_cpu" -eq 0 ] || options+=(--app-cpu)
case "$lose_route" in
'') ;;
*[!0-9.]* | .*)
    echo "--lose-route takes SECONDS, such as 6" >&2
    exit 2
    ;;
*) options+=(--lose-route "$lose_route") ;;
esac
for link in "${slow_links[@]}"; do
    case "$link" in
    *[0-9a-z]:[0-9]*) options+=(--slow-link "$link") ;;
    *)
        echo "--slow-link takes RATE:BYTES, such as 1mbit:1000000" >&2
        exit 2
        ;;
    esac
done
bin=$(cd "$1" && pwd)
out=$2
app=${3:-/usr/local/bin/Quorvane}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# shellcheck source=lib/test-env.sh
source "$here/lib/test-env.sh"

# ---- inside the client namespace, in a private mount namespace
if [ "$inside" -eq 1 ]; then
    work=$(mktemp -d /tmp/quorvane-app-e2e-XXXXXX)
    finish() {
        cp "$work/app.log" "$out/app.log" 2>/dev/null || true
        if [ "$QV_EXIT_STATUS" -ne 0 ]; then
            echo "failed ($QV_EXIT_STATUS); the application's and the service's output:" >&2
            cat "$work/app.log" "$work/service.out" >&2 2>/dev/null || true
        fi
        rm -rf "$work"
    }
    on_exit finish
    shot() { xwd -root -silent -display "$DISPLAY" | convert xwd:- "png:$out/$1.png"; }
    # The colour of the screen at x, y as "srgb(r,g,b)".
    pixel() { xwd -root -silent -display "$DISPLAY" | convert xwd:- -format "%[pixel:p{$1,$2}]" info:; }
    is_colour() { [ "$(pixel "$1" "$2")" = "$3" ]; }
    # The colour at the connect button's edge and a signature of the whole button (its title).
    button_look() {
        xwd -root -silent -display "$DISPLAY" |
            convert xwd:- -format "%[pixel:p{124,160}] " -write info: \
                -crop 240x32+116+139 +repage -format '%#\n' info:
    }
    is_orange_colour() {
        case "$1" in
        'srgb(255,154,0)' | 'srgb(242,158,42)') return 0 ;;
        *) return 1 ;;
        esac
    }
    now() { date +%s.%N; }
    # The application's CPU time so far (user and system) in clock ticks.
    app_ticks() { sed 's/.*) //' "/proc/$app_pid/stat" | awk '{ print $12 + $13 }'; }
    ticks_seconds() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'; }
    ipv4_routes() { tail -n +2 /proc/net/route | wc -l; }
    seconds_since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.2f", to - from }'; }
    # Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    close_window() {
        python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
window = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PY
    }

    mount --make-rprivate /
    mount -t tmpfs -o mode=0755 tmpfs /run
    appdir=$(dirname "$app")
    mount -t tmpfs -o mode=0755 tmpfs "$appdir"
    install -m 0755 "$bin/Quorvane" "$app"
    install -m 0755 "$bin/com.yelto.Quorvane.Helper" "$bin/quorvane-helper-installer" "$appdir/"
    mkdir -p /usr/local/libexec
    mount -t tmpfs -o mode=0755 tmpfs /usr/local/libexec
    # The helper's journal of network changes, private to this run.
    mkdir -p /var/lib/quorvane
    mount -t tmpfs -o mode=0700 tmpfs /var/lib/quorvane

    "$bin/test_account_service" --ca-file "$work/ca.pem" --port 0 \
        --tunnel-server "$TUNNEL_SERVER_ADDRESS" --routes 0.0.0.0/0 --dns 10.77.0.53 \
        --tunnel-ip "$TUNNEL_CLIENT_INNER" --tunnel-cidr "$TUNNEL_SERVER_INNER/30" \
        --session-id "$QV_TEST_SESSION_ID" --session-text "$QV_TEST_SESSION_TEXT" \
        --tunnel-key "$QV_TEST_KEY" --tunnel-nonce "$QV_TEST_NONCE" >"$work/service.out" 2>&1 &
    track_pid "$!"
    wait_for 50 grep -q '^port ' "$work/service.out"
    port=$(awk '/^port /{print $2; exit}' "$work/service.out")
    if [ "${#slow_links[@]}" -gt 0 ]; then
        # Only what the service sends is shaped (its answers), on this namespace's loopback with a
        # link's packet size and no added latency; everything else on lo passes unshaped.
        ip link set lo mtu 1500
        if ! tc qdisc add dev lo root handle 1: htb default 1; then
            echo "skipped: the kernel refuses the shaping (sch_htb)"
            exit 77
        fi
        tc class add dev lo parent 1: classid 1:1 htb rate 10gbit quantum 60000
        tc class add dev lo parent 1: classid 1:2 htb rate 1gbit quantum 1514
        if ! tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport "$port" 0xffff \
            flowid 1:2; then
            echo "skipped: the kernel refuses the shaping (cls_u32)"
            exit 77
        fi
    fi
    # slow_link RATE BYTES: the service's answers at RATE from now on, and its session answers of
    # BYTES.
    slow_link() {
        tc class change dev lo parent 1: classid 1:2 htb rate "$1" ceil "$1" quantum 1514
        python3 - "$port" "$work/ca.pem" "$2" <<'PY'
import http.client, ssl, sys
port, ca, size = sys.argv[1:]
c = http.client.HTTPSConnection("127.0.0.1", int(port),
                                context=ssl.create_default_context(cafile=ca))
c.request("POST", "/control/session-bytes", body=size)
sys.exit(c.getresponse().status != 200)
PY
        echo "the service's answers at $1, a session answer of $2 bytes"
    }

    # A free display number, chosen by the X server itself. -noreset: the server would otherwise
    # reset when xdpyinfo, its last client, leaves, and refuse the application if it came then.
    Xvfb -displayfd 3 -noreset -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    track_pid "$!"
    wait_for 50 test -s "$work/display"
    export DISPLAY=:$(head -1 "$work/display")
    wait_for 50 xdpyinfo -display "$DISPLAY" >/dev/null 2>&1

    mkdir -p "$work/home/config" "$work/runtime"
    chmod 700 "$work/runtime"
    DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus \
        HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/runtime \
        QUORVANE_API_BASE_URL=https://127.0.0.1:$port/aaa/ \
        QUORVANE_USAGE_TRACK_HOST=127.0.0.1:$port QUORVANE_CA_FILE=$work/ca.pem \
        "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    track_pid "$app_pid"

    echo "waiting for the window and the helper"
    wait_for 100 xdotool search --onlyvisible --name '^Quorvane$' >/dev/null
    window=$(xdotool search --onlyvisible --name '^Quorvane$' | head -1)
    wait_for 150 test -S /run/com.yelto.Quorvane.Helper.sock
    sleep 2
    shot 1_sign_in

    # The sign-in screen: user name, password, the sign-in button (window coordinates).
    xdotool mousemove --window "$window" 236 104 click 1
    xdotool type --delay 20 demo@quorvane.test
    xdotool mousemove --window "$window" 236 147 click 1
    xdotool type --delay 20 demo-pass
    xdotool mousemove --window "$window" 236 181 click 1
    # The main screen: its connect button is blue.
    if ! wait_for 100 is_colour 124 160 'srgb(0,123,255)'; then
        echo "the main screen did not come ($(pixel 124 160) at the connect button)" >&2
        shot 2_no_main_screen
        exit 1
    fi
    shot 2_main_screen

    # Connect; a press while the helper is still starting only shows a tip (the button does not
    # turn orange), so press again. The button turns orange with the title "connecting" at once, and
    # shows "disconnect" when the tunnel is up; a connect that fails turns it blue again. The
    # button's look is sampled from the click until a ping crosses the tunnel and the look has
    # settled: the settled look is the connected one, and the first sample with it gives the
    # connect time (within a sample, about 0.2 s).
    connect() {
        local attempt pressed=0 samples=() interface_at='' tunnel_up='' previous='' colour look elapsed
        local deadline
        for attempt in 1 2 3; do
            echo "connect (press $attempt)"
            xdotool mousemove --window "$window" 236 155 click 1 mousemove 600 400
            clicked=$(now)
            for _ in 1 2 3 4 5 6 7 8 9 10; do
                ! is_orange_colour "$(pixel 124 160)" || pressed=1
                [ "$pressed" -eq 0 ] || break
                sleep 0.2
            done
            [ "$pressed" -eq 0 ] || break
        done
        if [ "$pressed" -ne 1 ]; then
            echo "the connect button did not start connecting" >&2
            return 1
        fi
        deadline=$(($(date +%s) + 90))
        while :; do
            read -r colour look < <(button_look)
            elapsed=$(seconds_since "$clicked")
            if ! is_orange_colour "$colour"; then
                echo "the connect failed $elapsed s after the click ($colour)" >&2
                shot "3_connect_failed_$1"
                return 1
            fi
            samples+=("$elapsed $look $(app_ticks)")
            [ "${#samples[@]}" -gt 1 ] || shot "3_connecting_$1"
            if [ -z "$interface_at" ] && ip link show utun9 >/dev/null 2>&1; then
                interface_at=$elapsed
            fi
            if [ -z "$tunnel_up" ] && [ -n "$interface_at" ] &&
                ping -c 1 -W 0.3 "$TUNNEL_BEHIND_SERVER" >/dev/null 2>&1; then
                tunnel_up=$elapsed
            elif [ -n "$tunnel_up" ] && [ "$look" = "$previous" ] &&
                awk -v a="$tunnel_up" -v b="$elapsed" 'BEGIN { exit !(b - a > 1) }'; then
                break
            fi
            previous=$look
            if [ "$(date +%s)" -ge "$deadline" ]; then
                echo "the tunnel did not come up" >&2
                return 1
            fi
            sleep 0.1
        done
        connected_look=$look
        echo "connected $(printf '%s\n' "${samples[@]}" |
            awk -v look="$look" '$2 == look { print $1; exit }') s after the click (the" \
            "tunnel's interface came at $interface_at s)"
        [ "$app_cpu" -eq 0 ] || cpu_to_last_route "$(printf '%s\n' "${samples[@]}" |
            awk -v look="$look" '$2 == look { print $3; exit }')"
    }
    # cpu_to_last_route TICKS: waits until the count of IPv4 routes has stayed the same for 5 s and
    # prints the application's CPU time from TICKS (its time when connected) to the first sample
    # that showed the last count, and to the end of those 5 s (what it still had to catch up on).
    cpu_to_last_route() {
        local count last_count='' last_ticks='' last_at='' stable=0
        while [ "$stable" -lt 10 ]; do
            count=$(ipv4_routes)
            if [ "$count" = "$last_count" ]; then
                stable=$((stable + 1))
            else
                last_count=$count last_ticks=$(app_ticks) last_at=$(seconds_since "$clicked")
                stable=0
            fi
            sleep 0.5
        done
        echo "the application's CPU from connected to the last route ($last_count IPv4 routes," \
            "the last seen $last_at s after the click): $(ticks_seconds "$((last_ticks - $1))") s," \
            "to 5 s later: $(ticks_seconds "$(($(app_ticks) - $1))") s"
    }
    # Whether the window shows the connected look, the tunnel's interface is there and a ping
    # crosses it.
    tunnel_holds() {
        local colour look
        read -r colour look < <(button_look)
        [ "$look" = "$connected_look" ] && ip link show utun9 >/dev/null 2>&1 &&
            ping -c 1 -W 1 "$TUNNEL_BEHIND_SERVER" >/dev/null 2>&1
    }
    # lose_default_route SECONDS: the default route goes for SECONDS and comes back. The tunnel
    # must then come back by itself: it holds (tunnel_holds) on every sample, about one a second,
    # for 20 s in a row, within 120 s of the route's return. The helper reacts to the returned
    # gateway within two of its 2-second ticks and the controller tears the old session down, so
    # a run of 20 s is never the old session's.
    lose_default_route() {
        local back since run_from='' deadline count last_count='' stable=0
        # A session some time up: its routes are all in place.
        while [ "$stable" -lt 4 ]; do
            count=$(ipv4_routes)
            if [ "$count" = "$last_count" ]; then stable=$((stable + 1)); else stable=0; fi
            last_count=$count
            sleep 0.5
        done
        echo "the default route goes for $1 s ($count IPv4 routes)"
        ip route del default via "$TUNNEL_GATEWAY_CLIENT_SIDE" dev qvc0
        sleep "$1"
        ip route add default via "$TUNNEL_GATEWAY_CLIENT_SIDE" dev qvc0
        back=$(now)
        deadline=$(($(date +%s) + 120))
        while :; do
            since=$(seconds_since "$back")
            if tunnel_holds; then
                [ -n "$run_from" ] || run_from=$since
                if awk -v a="$run_from" -v b="$since" 'BEGIN { exit !(b - a >= 20) }'; then
                    break
                fi
            else
                run_from=''
            fi
            if [ "$(date +%s)" -ge "$deadline" ]; then
                echo "the tunnel did not come back and hold within 120 s of the default route" \
                    "($(ip link show utun9 >/dev/null 2>&1 && echo with || echo without) its" \
                    "interface)" >&2
                shot 5_route_lost
                return 1
            fi
            sleep 1
        done
        echo "the tunnel is back and held from $run_from s to $since s after the default route"
        shot 5_route_back
    }
    # Disconnect by clicking; the button turns blue again and the tunnel goes.
    disconnect() {
        echo "disconnect"
        xdotool mousemove --window "$window" 236 155 click 1 mousemove 600 400
        if ! wait_for 150 is_colour 124 160 'srgb(0,123,255)' ||
            ! wait_for 150 sh -c '! ip link show utun9 >/dev/null 2>&1'; then
            echo "the disconnect did not end the tunnel" >&2
            return 1
        fi
    }

    if [ "${#slow_links[@]}" -eq 0 ]; then
        connect 1
    else
        for i in "${!slow_links[@]}"; do
            [ "$i" -eq 0 ] || disconnect
            slow_link "${slow_links[$i]%%:*}" "${slow_links[$i]#*:}"
            connect "$((i + 1))"
        done
    fi
    [ -z "$lose_route" ] || lose_default_route "$lose_route"
    echo "ping $TUNNEL_BEHIND_SERVER through the tunnel"
    wait_for 50 ping -c 1 -W 1 "$TUNNEL_BEHIND_SERVER" >/dev/null
    ping -c 3 -W 2 "$TUNNEL_BEHIND_SERVER"
    shot 4_connected

    echo "quit: closing the window (there is no tray here) disconnects and ends the application"
    close_window "$window"
    if ! wait_for 50 sh -c "! kill -0 $app_pid 2>/dev/null"; then
        echo "the application did not end" >&2
        exit 1
    fi
    wait "$app_pid" 2>/dev/null || true
    if ! wait_for 100 sh -c '! ip link show utun9 >/dev/null 2>&1'; then
        echo "the tunnel stayed after the application ended" >&2
        exit 1
    fi
    echo "tunnel removed"
    exit 0
fi

# ---- outside: the namespaces and the tunnel server
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v tc >/dev/null ||
    ! command -v Xvfb >/dev/null ||
    ! command -v xdotool >/dev/null || ! command -v xwd >/dev/null ||
    ! command -v convert >/dev/null || ! command -v xdpyinfo >/dev/null; then
    echo "skipped: needs root, iproute2 (ip, tc), Xvfb, xdotool, xwd, xdpyinfo and convert"
    exit 77
fi
# shellcheck source=lib/tunnel-netns.sh
source "$here/lib/tunnel-netns.sh"
prefix="qvapp$$"
cleanup() {
    local ns pid
    for ns in "$prefix-client" "$prefix-server"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    done
    sleep 0.5
    tunnel_netns_down "$prefix" 2>/dev/null || true
}
on_exit cleanup
if ! tunnel_netns_up "$prefix"; then
    echo "skipped: network namespaces are not available"
    exit 77
fi
start_tunnel_server "$bin" "$out/server.out"

export TUNNEL_SERVER_ADDRESS TUNNEL_CLIENT_INNER TUNNEL_SERVER_INNER TUNNEL_BEHIND_SERVER
export TUNNEL_GATEWAY_CLIENT_SIDE
ip netns exec "$TUNNEL_NS_CLIENT" unshare -m "$0" --inside "${options[@]}" "$bin" "$out" "$app"
echo "the application end to end: signed in, connected, pinged through the tunnel, quit"

# Pieces shared by the scripts that run the system in network namespaces: the test session's
# constants (the same ones the test account service hands out in the demo), waiting for a
# condition, the processes a script started with their clean-up, and the test tunnel server.
# Sourced, never run. Source tunnel-netns.sh as well for the namespaces and their addresses.

# The demo session that the test account service and the test tunnel server agree on.
QV_TEST_SESSION_ID=1001
QV_TEST_SESSION_TEXT=demo
QV_TEST_KEY=0123456789abcdef0123456789abcdef
QV_TEST_NONCE=demo-nonce-1

# wait_for TRIES COMMAND...: runs COMMAND every 0.2 s until it succeeds, at most TRIES times.
wait_for() {
    local tries=$1
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}

# The processes started in the background that the clean-up ends: track_pid PID after each `&`.
QV_PIDS=()
track_pid() { QV_PIDS+=("$1"); }

# Ends every tracked process and waits for it.
stop_tracked() {
    local pid
    for pid in "${QV_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${QV_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    QV_PIDS=()
}

# on_exit COMMAND...: runs the tracked processes' clean-up, then COMMAND, when the script ends
# (also on Ctrl-C and SIGTERM); COMMAND finds the exit status in QV_EXIT_STATUS, which is kept.
on_exit() {
    QV_ON_EXIT=("$@")
    trap 'qv_finish' EXIT
    trap 'exit 130' INT TERM
}
qv_finish() {
    QV_EXIT_STATUS=$?
    stop_tracked
    "${QV_ON_EXIT[@]}" || true
    exit "$QV_EXIT_STATUS"
}

# start_tunnel_server BIN_DIR OUT_FILE [OPTION...]: the test tunnel server in the server namespace,
# listening on UDP 443 with its TUN address, for the demo session or, given options, for the
# session they name; sets TUNNEL_SERVER_PID and returns once the server says it is ready.
start_tunnel_server() {
    local bin=$1 out=$2
    shift 2
    [ "$#" -gt 0 ] || set -- --session-id "$QV_TEST_SESSION_ID" --session-text "$QV_TEST_SESSION_TEXT" \
        --key "$QV_TEST_KEY" --nonce "$QV_TEST_NONCE"
    ip netns exec "$TUNNEL_NS_SERVER" "$bin/test_tunnel_server" --listen "$TUNNEL_SERVER_ADDRESS:443" \
        --tun qvtun0 --tun-address "$TUNNEL_SERVER_INNER/30" "$@" >"$out" 2>&1 &
    TUNNEL_SERVER_PID=$!
    track_pid "$TUNNEL_SERVER_PID"
    wait_for 50 grep -qs ready "$out"
}

#!/bin/sh
# Runs a test under a private D-Bus session with a throw-away gnome-keyring, unlocked by a
# throw-away password, in a temporary home. Where that cannot be started the test still runs, with
# QUORVANE_NO_KEYRING saying why, and skips what needs the keyring.
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    QUORVANE_NO_KEYRING="dbus-run-session or gnome-keyring-daemon is not installed" exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
dbus-run-session -- sh -c '
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    if ! printf "throwaway-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
        export QUORVANE_NO_KEYRING="gnome-keyring-daemon did not start"
    fi
    exec "$@"
' sh "$@"

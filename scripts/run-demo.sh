#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the release preset and runs the real application
# against the local test services with a tunnel really brought up, apart from the machine's own
# network and files: three network namespaces (client, gateway, server), the test tunnel server
# in the server namespace, and in the client namespace the test account service, an X server of
# its own (Xvfb) and the application, which installs and starts the real helper itself. The demo
# account signs in, the connect button is clicked, a ping crosses the tunnel, and the application
# quits, taking the tunnel down. A screenshot of each state is left in OUT_DIR.
#
#   ./scripts/run-demo.sh [OUT_DIR]             as root (default OUT_DIR /tmp/quorvane-demo)
#   sudo ./scripts/run-demo.sh [OUT_DIR]        from a user account with sudo
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/quorvane-demo}

if [ "$(id -u)" -ne 0 ]; then
    echo "The tunnel needs root for its namespaces and TUN devices: run $0 as root (or with sudo)" >&2
    exit 1
fi

./scripts/install-deps.sh
cmake --preset release
# Only what the demo runs: the application, the helper and its installer, the two test services.
cmake --build --preset release -j "$(nproc)" --target Quorvane com.yelto.Quorvane.Helper \
    quorvane-helper-installer test_account_service test_tunnel_server
status=0
./scripts/app-e2e.sh build/release/bin "$out" || status=$?
if [ "$status" -eq 77 ]; then
    echo "This machine refuses network namespaces or TUN devices; nothing was run." >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "Screenshots of each state (sign-in, main screen, connecting, connected): $out"
exit "$status"

#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the project needs.
# Safe to run again; needs root (or sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev clang-format
  # libraries
  libssl-dev libsodium-dev libmnl-dev libsystemd-dev libasio-dev nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins qtkeychain-qt6-dev
  libgl-dev
  # running and testing the system
  iproute2 iputils-ping iperf3 procps psmisc kmod systemd systemd-container util-linux dbus dbus-x11 gnome-keyring
  libsecret-tools pkexec policykit-1 openssl ca-certificates
  xvfb xauth x11-utils x11-apps xdotool imagemagick fonts-dejavu-core fonts-wqy-microhei python3
  wireguard-tools wireguard-go
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"

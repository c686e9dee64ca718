# What every benchmark script does first, sourced after `set -euo pipefail`:
#   bench_prepare WHY BUILD_DIR TARGET...
# stops unless run as root (WHY says what needs root), configures the release preset when
# BUILD_DIR is the project's build/release, and builds the named targets there.
bench_prepare() {
    local why=$1 build=$2
    shift 2
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root: $why" >&2
        exit 1
    fi
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    if [ "$build" = "$root/build/release" ]; then
        (cd "$root" && cmake --preset release >/dev/null)
    fi
    cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}

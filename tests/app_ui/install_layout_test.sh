#!/usr/bin/env bash
# Stages the installation under a temporary DESTDIR and checks that every piece is in its place:
# the application at its authorized path with the installer and the helper beside it, the polkit
# action where polkit reads it, the units (byte for byte the texts the installer writes), and a
# desktop entry that starts the application.
#   install_layout_test.sh BUILD APP UNIT_TEXT
set -euo pipefail
build=$1
app=$2        # the application's installed path (QUORVANE_AUTHORIZED_CLIENT)
unitText=$3   # prints the installer's unit text: UNIT_TEXT socket|service
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null

dir=$(dirname "$app")
failed=0
check() {
    if [ ! -e "$stage$1" ]; then
        echo "missing: $1"
        failed=1
    elif [ -n "${2:-}" ] && [ ! -x "$stage$1" ]; then
        echo "not executable: $1"
        failed=1
    fi
}
check "$app" x
check "$dir/com.yelto.Quorvane.Helper" x
check "$dir/quorvane-helper-installer" x
check /usr/share/polkit-1/actions/com.yelto.Quorvane.Helper.install.policy
for kind in socket service; do
    unit=/usr/local/lib/systemd/system/com.yelto.Quorvane.Helper.$kind
    check "$unit"
    if [ -e "$stage$unit" ] && ! "$unitText" "$kind" | cmp -s - "$stage$unit"; then
        echo "$unit differs from the unit the installer writes:"
        "$unitText" "$kind" | diff - "$stage$unit" || true
        failed=1
    fi
done
entry=/usr/local/share/applications/com.yelto.Quorvane.desktop
check "$entry"
if [ -e "$stage$entry" ] && ! grep -qx "Exec=$app" "$stage$entry"; then
    echo "desktop entry does not start $app"
    failed=1
fi
policy=$stage/usr/share/polkit-1/actions/com.yelto.Quorvane.Helper.install.policy
if [ -e "$policy" ] && ! grep -q "exec.path\">$dir/quorvane-helper-installer<" "$policy"; then
    echo "polkit action does not name the installed installer"
    failed=1
fi
if [ "$failed" -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
fi
exit "$failed"

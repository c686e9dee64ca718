#!/usr/bin/env bash
# The include check against a small tree of its own: one source in each row's folder, then one
# planted include at a time, each of which the check must pass or refuse as the layout says.
#   check_includes_test.sh CHECK_INCLUDES_SCRIPT
set -euo pipefail
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cd "$tree"
git init -q .
mkdir -p scripts
cp "$script" scripts/check-includes.sh
# A header in each folder, named as the tree names them.
for file in packet/tunnel.h xpc/messages.h common/scheduler.h helper/net/route.h \
    helper/session/tunnel_session.h helper/core/helper_tool.h app/core/connnect_help.h \
    app/platform/linux/socket_helper_link.h app/ui/screens/login_screen.h \
    app/ui/controls/rb_button.h app/ui/main/main.cpp app/installer/helper_installation.h; do
    mkdir -p "${file%/*}"
    echo "// $file" >"$file"
done
git add -A

failed=0
# The file to plant, its include line, and whether the check must accept it.
cases=(
    'xpc/planted.cpp|#include "tunnel.h"|pass'
    'xpc/planted.cpp|#include "helper/net/route.h"|fail'
    'xpc/planted.cpp|#include "connnect_help.h"|fail'
    'xpc/planted.cpp|#include "common/scheduler.h"|fail'
    'app/installer/planted.cpp|#include "common/scheduler.h"|pass'
    'app/installer/planted.cpp|#include "xpc/messages.h"|fail'
    'app/installer/planted.cpp|#include "connnect_help.h"|fail'
    'common/planted.cpp|#include "tunnel.h"|fail'
    'packet/planted.c|#include "messages.h"|fail'
    'helper/net/planted.cpp|#include "xpc/messages.h"|pass'
    'helper/net/planted.cpp|#include "helper/session/tunnel_session.h"|fail'
    'helper/session/planted.cpp|#include "helper/core/helper_tool.h"|fail'
    'helper/core/planted.cpp|#include "helper/session/tunnel_session.h"|pass'
    'helper/core/planted.cpp|#include "connnect_help.h"|fail'
    'helper/core/planted.cpp|#  include <app/core/connnect_help.h>|fail'
    'app/core/planted.cpp|#include "xpc/messages.h"|pass'
    'app/core/planted.cpp|#include "helper/net/route.h"|fail'
    'app/core/planted.cpp|#include "socket_helper_link.h"|fail'
    'app/core/planted.cpp|#include "login_screen.h"|fail'
    'app/platform/linux/planted.cpp|#include "common/scheduler.h"|pass'
    'app/platform/linux/planted.cpp|#include "login_screen.h"|fail'
    'app/platform/linux/planted.cpp|#include "helper_tool.h"|fail'
    'app/ui/screens/planted.cpp|#include "rb_button.h"|pass'
    'app/ui/screens/planted.cpp|#include "socket_helper_link.h"|fail'
    'app/ui/main/planted.cpp|#include "socket_helper_link.h"|pass'
    'app/ui/main/planted.cpp|#include "helper/core/helper_tool.h"|fail'
    'app/extra/planted.cpp|#include <string>|fail'
    'app/core/planted.cpp|#include <net/route.h>|pass'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r file line want <<<"$entry"
    mkdir -p "${file%/*}"
    printf '%s\n' "$line" >"$file"
    if output=$(scripts/check-includes.sh 2>&1); then got=pass; else got=fail; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: $file with '$line': $got, expected $want"
        echo "$output"
        failed=1
    fi
    rm -f "$file"
done
# Nothing planted: the tree passes.
scripts/check-includes.sh >/dev/null || { echo "FAIL: the clean tree is refused"; failed=1; }
exit "$failed"

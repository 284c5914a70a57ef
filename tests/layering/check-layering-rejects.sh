#!/bin/sh
# The layering check has to be able to fail: a small tree whose core
# includes X11, Qt GUI and platform headers, and whose map lacks a row for a
# platform folder, must be refused with exactly these faults. Then, one row
# at a time, a core that includes a header outside its allow-list is refused
# with that row's fault, and one that includes only allowed headers passes.
# Usage: check-layering-rejects.sh <check-layering.sh> <QtCore include folder>
set -eu
check=$1
qtcore=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/helper/core" "$tree/app" "$tree/platform/x11" "$tree/platform/wayland"
printf '| Folder | What it holds |\n|---|---|\n| `helper/core/` | core |\n| `app/` | app |\n| `platform/x11/` | X11 |\n' \
    > "$tree/README.md"
touch "$tree/app/CMakeLists.txt"
printf '#pragma once\n#include <QString>\n' > "$tree/helper/core/Clean.h"
printf '#include "Clean.h"\n#include <xcb/xcb.h>\n#include <QWindow>\n#include "X11InputGrab.h"\n#include <vector>\n' \
    > "$tree/helper/core/Leaky.cpp"

expected='helper/core/Leaky.cpp:2: the core includes the platform header <xcb/xcb.h>
helper/core/Leaky.cpp:3: the core includes <QWindow>, which is not a Qt Core header
helper/core/Leaky.cpp:4: the core includes "X11InputGrab.h", which is not a core header
README.md: the map has no row for platform/wayland/
layering check failed'

if actual=$(sh "$check" "$tree" "$qtcore"); then
    echo "the check passed a tree that breaks the layering:"
    echo "$actual"
    exit 1
fi
if [ "$actual" != "$expected" ]; then
    echo "the check's faults differ from the expected ones."
    echo "expected:"; echo "$expected"
    echo "actual:"; echo "$actual"
    exit 1
fi
echo "layering check refuses the broken tree"

# Rows: core folder | include line | the fault, or "passed" when allowed.
failures=0
while IFS='|' read -r core include fault; do
    [ -n "$core" ] || continue
    row=$(mktemp -d)
    mkdir -p "$row/shared" "$row/helper/core" "$row/dialog/core" "$row/app/Models" "$row/app/Services" "$row/platform"
    printf '| Folder | What it holds |\n|---|---|\n' > "$row/README.md"
    touch "$row/shared/Log.h" "$row/helper/core/LockManager.h" "$row/dialog/core/UnlockPrompt.h" \
        "$row/app/Models/LockState.h" "$row/app/Services/XPCClient.h"
    printf '#include <QString>\n%s\n' "$include" > "$row/$core/Row.cpp"
    if [ "$fault" = passed ]; then
        expected='layering check passed'
    else
        expected=$(printf '%s/Row.cpp:2: %s\nlayering check failed' "$core" "$fault")
    fi
    actual=$(sh "$check" "$row" "$qtcore" || true)
    rm -rf "$row"
    if [ "$actual" != "$expected" ]; then
        echo "row $core $include: expected:"; echo "$expected"
        echo "actual:"; echo "$actual"
        failures=$((failures + 1))
    fi
done <<'ROWS'
helper/core|#include <canberra.h>|the core includes the platform header <canberra.h>
helper/core|#include <xcb/xcb.h>|the core includes the platform header <xcb/xcb.h>
app/Services|#include <QtGui/QGuiApplication>|the core includes <QtGui/QGuiApplication>, which is not a Qt Core header
app/Models|#include <QDBusConnection>|the core includes <QDBusConnection>, which is not a Qt Core header
dialog/core|#include <security/pam_appl.h>|the core includes the platform header <security/pam_appl.h>
shared|#include <wayland-client.h>|the core includes the platform header <wayland-client.h>
helper/core|#include <xcb/qglobal.h>|the core includes the platform header <xcb/qglobal.h>
helper/core|#include <syslog.h>|the core includes the platform header <syslog.h>
shared|#include <plist/plist.h>|the core includes the platform header <plist/plist.h>
helper/core|#include "LockState.h"|the core includes "LockState.h" of another core; helper/core may use helper/core, shared only
shared|#include "LockManager.h"|the core includes "LockManager.h" of another core; shared may use shared only
dialog/core|#include "XPCClient.h"|the core includes "XPCClient.h" of another core; dialog/core may use dialog/core, shared only
helper/core|#include <vector>|passed
helper/core|#include <QtCore/QTimer>|passed
helper/core|#include "Log.h"|passed
app/Models|#include "XPCClient.h"|passed
app/Services|#include "LockState.h"|passed
ROWS
if [ "$failures" -ne 0 ]; then
    echo "$failures rows of the allow-list differ from the expected faults"
    exit 1
fi
echo "layering check refuses each header outside a core's allow-list"

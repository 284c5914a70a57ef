#!/bin/sh
# The layering check has to be able to fail: a small tree whose core
# includes X11, Qt GUI and platform headers, and whose map lacks a row for a
# platform folder, must be refused with exactly these faults.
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

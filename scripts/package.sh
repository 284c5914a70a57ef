#!/usr/bin/env bash
# Builds the Debian package of Paneveil from this tree with CPack and prints
# the path of the .deb.
# usage: scripts/package.sh [FOLDER]   (default: build/package; the build
# itself goes into FOLDER/tree)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

out=$(realpath -m "${1:-build/package}")
build="$out/tree"
mkdir -p "$out"

# Debian's own compiler and linker flags, hardening included; the build type
# None adds nothing of CMake's on top.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DPANEVEIL_BUILD_TESTS=OFF -DPANEVEIL_BUILD_FUZZERS=OFF -DPANEVEIL_PACKAGE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$out"/*.deb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no .deb in $out" >&2; exit 1; }
echo "${debs[0]}"

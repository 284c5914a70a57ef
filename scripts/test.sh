#!/usr/bin/env bash
# Installs what is missing, builds everything with clang (the fuzzers need
# it) and runs every test, benchmark figures and a bounded fuzzing run
# included, and says how long each tier took.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/test
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_INSTALL_PREFIX="$PWD/$build/prefix" \
    -DPANEVEIL_BUILD_TESTS=ON -DPANEVEIL_BUILD_FUZZERS=ON
cmake --build "$build" -j"$(nproc)"
# Two tiers. The unit tests (fakes only, private temporary folders) run
# first and in parallel; the rest one at a time: the X11, PAM and bus tests
# each start servers of their own, and a loaded two-core machine makes their
# timing less predictable (and the benchmarks' figures less telling). Both
# tiers always run; the script fails if either did.
failed=0
run_tier() {
    local name=$1
    shift
    local start=$SECONDS
    ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" || failed=1
    tier_times+=("$name: $((SECONDS - start)) s")
}
tier_times=()
run_tier "unit tier (-L unit, $(nproc) jobs)" -L '^unit$' -j"$(nproc)"
run_tier "other tests (-LE unit, one at a time)" -LE '^unit$'
echo "Wall time per tier:"
printf '  %s\n' "${tier_times[@]}"
exit "$failed"

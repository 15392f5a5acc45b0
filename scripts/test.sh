#!/usr/bin/env bash
# Builds brak17 and runs every test: the unit, fuzz and end-to-end tests in a
# normal build, then the unit and fuzz tests again in a build with the
# address and undefined-behaviour sanitizers.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

n=$(jobs)
echo "== build"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$n"
echo "== tests"
ctest --test-dir "$here/build" -j"$n" --output-on-failure

echo "== build with sanitizers"
cmake -S "$here" -B "$here/build-sanitize" -DBRAK_SANITIZE=ON -DBRAK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$here/build-sanitize" -j"$n"
echo "== unit and fuzz tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-sanitize" -j"$n" -L 'unit|fuzz' --output-on-failure

#!/usr/bin/env bash
# Builds brak17 and starts it on a sample host directory written by
# tools/mkbbs (60 users, a parameter file, a status directory, an option
# file).  Usage: scripts/demo.sh [DIR] [brak17 switches...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

build="$here/build-demo"
cmake -S "$here" -B "$build" -DBRAK_TESTS=OFF -DBRAK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(jobs)" --target brak17 mkbbs >/dev/null

dir=${1:-"$here/out/demo"}
[ $# -gt 0 ] && shift
mkdir -p "$(dirname "$dir")"
if [ ! -f "$dir/USER.DAT" ]; then
  "$build/mkbbs" "$dir" --users 60 --seed 17 --cwf 3,5 >/dev/null
fi
cd "$dir"
export OPUS="$dir/OPUS.PRM"
exec "$build/brak17" "$@"

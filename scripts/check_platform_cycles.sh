#!/usr/bin/env bash
# Fails when the files of src/platform/ depend on each other in a cycle.
#
# The include graph: a module is a stem (clock.cpp and clock.h are "clock");
# module A depends on B when a file of A includes "platform/B.h".  With a
# build directory given, also the call graph of the platform objects: A
# depends on B when A's object uses a symbol B's object defines (calls
# through dos.h, which every file includes, show only there).  Each graph
# goes through tsort, which names the loop it finds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
status=0

check() {  # name, edges on stdin ("from to" per line)
  local loops
  if ! loops=$(tsort 2>&1 >/dev/null); then
    echo "check_platform_cycles: the $1 graph of src/platform has a cycle:" >&2
    echo "$loops" >&2
    return 1
  fi
}

for file in "$here"/src/platform/*.h "$here"/src/platform/*.cpp; do
  from=$(basename "$file")
  from=${from%.*}
  { grep -o '^#include "platform/[a-z_0-9]*\.h"' "$file" || true; } | sed 's|.*platform/||; s|\.h"||' |
    while read -r to; do echo "$from $to"; done
done | check include || status=1

if [ -n "$build" ]; then
  objects=$(find "$build" -path '*brak_platform.dir/src/platform/*.cpp.o' | sort)
  if [ -z "$objects" ]; then
    echo "check_platform_cycles: no platform objects under $build" >&2
    exit 1
  fi
  defined=$(mktemp)
  trap 'rm -f "$defined"' EXIT
  for object in $objects; do
    module=$(basename "$object" .cpp.o)
    nm --defined-only -g "$object" | awk -v m="$module" 'NF == 3 {print $3, m}'
  done >"$defined"
  for object in $objects; do
    module=$(basename "$object" .cpp.o)
    nm -u "$object" | awk -v m="$module" '{print $NF, m}'
  done | awk 'NR == FNR {owner[$1] = $2; next} ($1 in owner) {print $2, owner[$1]}' "$defined" - |
    sort -u | check call || status=1
fi
[ "$status" = 0 ] && echo "src/platform: no include cycle${build:+, no call cycle}"
exit "$status"

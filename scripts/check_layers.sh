#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it.  The
# layers, lowest first (a folder may include its own headers and those of the
# folders before it):
#   platform  core  console  userdb  utilities  editor  frame
# brakutil sits at the top beside frame (it may include everything but
# frame's start-up and the editor, and nothing includes it); main.cpp may
# include anything.
set -euo pipefail
src=$(cd "$(dirname "$0")/../src" && pwd)
layers=(platform core console userdb utilities editor frame)
rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  case "$1" in
    brakutil) echo 7 ;;
    *) echo -1 ;;
  esac
}
status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(rank "$folder")
  [ "$own" -ge 0 ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$hit")
    their=$(rank "$target")
    [ "$their" -ge 0 ] || continue
    if [ "$their" -gt "$own" ] || { [ "$folder" = brakutil ] && [ "$target" = editor ]; } ||
      { [ "$folder" = brakutil ] && [[ "$hit" == *'"frame/startup.h"'* ]]; } ||
      { [ "$folder" = frame ] && [ "$target" = brakutil ]; }; then
      echo "layer check: ${file#"$src"/} includes $target (above $folder): ${hit#*:}" >&2
      status=1
    fi
  done < <(grep -HnE '^\s*#\s*include "[a-z_]+/' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done
[ "$status" = 0 ] && echo "layer check: every folder of src/ includes only its own and lower folders"
exit "$status"

#!/usr/bin/env bash
# Fails when a C++ file is not formatted as .clang-format says.  On a
# branch the files are those that differ from the merge base with
# origin/main (files deleted since are left out); on main itself, or in a
# clone with no such base to compare with, every tracked C++ file is checked
# (the whole tree takes about two seconds).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
base=$(git merge-base HEAD origin/main 2>/dev/null) || base=""
if [ -n "$base" ] && [ "$base" != "$(git rev-parse HEAD)" ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' | sort -u)
  what="changed files"
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  what="files of the tree"
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "format check: no C++ file changed since ${base:0:12}"
  exit 0
fi
if clang-format --dry-run -Werror "${files[@]}"; then
  echo "format check: ${#files[@]} $what formatted"
else
  echo "format check: run clang-format -i on the files above" >&2
  exit 1
fi

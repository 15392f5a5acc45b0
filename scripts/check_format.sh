#!/usr/bin/env bash
# Fails when a C++ file changed on this branch is not formatted as
# .clang-format says.  The files are those that differ from the merge base
# with origin/main or, when there is none, from the first commit (files
# deleted since are left out).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
base=$(git merge-base HEAD origin/main 2>/dev/null) || base=$(git rev-list --max-parents=0 HEAD | tail -1)
mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "format check: no C++ file changed since ${base:0:12}"
  exit 0
fi
if clang-format --dry-run -Werror "${files[@]}"; then
  echo "format check: ${#files[@]} changed files formatted"
else
  echo "format check: run clang-format -i on the files above" >&2
  exit 1
fi

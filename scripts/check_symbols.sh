#!/usr/bin/env bash
# Fails when a layer's library needs a symbol that only a higher layer
# defines: a call upwards that links only because the program links every
# layer.  The libraries of a build directory (the argument, build when none
# is given), lowest first:
#   libbrak_platform.a  core  console  userdb  utilities  editor  frame
# and libbrak_brakutil.a at the top beside frame, which may use every layer
# but the editor and frame's start-up (startup.cpp.o inside libbrak_frame.a),
# the rule the head of scripts/check_layers.sh gives for the includes.
#
# nm lists each object's defined global symbols (T D B R V W u i ..., weak
# definitions among them) and its undefined ones (U).  An undefined symbol is
# fine when the library's own layer or one below defines it, and when no layer
# defines it at all (the C and C++ run-time libraries); it is a fault when
# only a layer above does.  One line per fault: the library, the object in it,
# the symbol demangled and where it is defined.
set -euo pipefail
build=${1:-build}
layers=(platform core console userdb utilities editor frame brakutil)

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
for layer in "${layers[@]}"; do
  lib="$build/libbrak_$layer.a"
  if [ ! -f "$lib" ]; then
    echo "symbol check: $lib not found (build the libraries first)" >&2
    exit 1
  fi
  # "LAYER libbrak_core.a[ending.cpp.o]: NAME TYPE VALUE SIZE"
  nm -A -P "$lib" | sed "s/^/$layer /" >>"$listing"
done

# Each fault as "library<TAB>object<TAB>mangled symbol<TAB>definers".
faults=$(awk -v order="${layers[*]}" '
  BEGIN {
    n = split(order, names, " ")
    for (i = 1; i <= n; i++) rank[names[i]] = i
  }
  {
    layer = $1
    object = $2
    sub(/^[^[]*\[/, "", object)
    sub(/\]:$/, "", object)
    name = $3
    type = $4
    if (type == "U") {
      needs[++count] = layer SUBSEP object SUBSEP name
    } else if (type ~ /^[ABCDGRSTVWiu]$/) {
      # A defined global symbol (strong or weak); "layer object" pairs.
      defs[name] = defs[name] " " layer ":" object
    }
  }
  # May a library of layer user take a definition from object of layer owner?
  function allowed(user, owner, object) {
    if (rank[owner] > rank[user]) return 0
    if (user == "brakutil" && (owner == "editor" || (owner == "frame" && object == "startup.cpp.o"))) return 0
    return 1
  }
  END {
    for (i = 1; i <= count; i++) {
      split(needs[i], need, SUBSEP)
      user = need[1]; name = need[3]
      if (!(name in defs)) continue
      m = split(substr(defs[name], 2), owners, " ")
      ok = 0
      where = ""
      for (j = 1; j <= m; j++) {
        split(owners[j], owner, ":")
        if (allowed(user, owner[1], owner[2])) { ok = 1; break }
        where = where (where == "" ? "" : ", ") owner[1] " (" owner[2] ")"
      }
      if (!ok) printf "libbrak_%s.a\t%s\t%s\t%s\n", user, need[2], name, where
    }
  }' "$listing" | sort -u)

if [ -z "$faults" ]; then
  echo "symbol check: no layer's library needs a symbol that only a layer above it defines"
  exit 0
fi
while IFS=$'\t' read -r lib object name where; do
  if [ "$lib" = libbrak_brakutil.a ]; then
    echo "symbol check: $lib($object) needs $(c++filt "$name"), defined only where brakutil may not reach: $where" >&2
  else
    echo "symbol check: $lib($object) needs $(c++filt "$name"), defined only above it in $where" >&2
  fi
done <<<"$faults"
exit 1

#!/bin/bash
# Runs two builds' brak17 in a terminal (tmux, 80x25) on the same sample host,
# one after the other in the same directory, with the same keys: moving
# through records and sections, the help screens, tags, the record number
# prompt, the utilities menu, the password reveal, the user status, quitting
# with the record saved.  The screen after every key (with its colours) and
# every file the run leaves are compared byte for byte: the check that an
# interactive session looks and ends the same before and after a change.
#
#   scripts/compare_screens.sh OLD_BUILD NEW_BUILD [SCRATCH]
#
# Each build directory holds brak17; NEW_BUILD also mkbbs (it writes the
# host).  The clock starts at 1 June 2024 12:00 UTC under libfaketime.  Prints
# the steps that differ and a count; exits 1 when any did.  Needs tmux.
set -u
old=$(cd "$1" && pwd) && new=$(cd "$2" && pwd) || exit 2
out=${3:-$(mktemp -d /tmp/brak17-screens-XXXXXX)}
for tool in "$old/brak17" "$new/brak17" "$new/mkbbs"; do
  [ -x "$tool" ] || { echo "missing: $tool"; exit 2; }
done
command -v tmux >/dev/null || { echo "missing: tmux (apt-get install tmux)"; exit 2; }
fake=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$fake" ] || { echo "missing: libfaketime (apt-get install faketime)"; exit 2; }
# One step per entry: the keys tmux sends ("" sends none: the first screen).
steps=(""
  Right Right End Home + - Down Down Up
  F1 Enter Escape
  @ Right @ C-n C-p
  Space 2 Space 3
  R "5 Enter"
  "*" Escape
  C-h C-h
  N Escape
  DC DC
  Escape y)
run="$out/run"
for build in old new; do
  bin="$old/brak17"
  [ "$build" = new ] && bin="$new/brak17"
  mkdir -p "$out/$build"
  rm -rf "$run" && mkdir -p "$run"
  "$new/mkbbs" "$run/BBS" --users 60 --seed 17 --cwf 3,5 >/dev/null
  session="brak17-screens-$$-$build"
  tmux new-session -d -s "$session" -x 80 -y 25 \
    "cd '$run/BBS' && env OPUS='$run/BBS/OPUS.PRM' TZ=UTC TERM=xterm LD_PRELOAD='$fake' \
     'FAKETIME=@2024-06-01 12:00:00' '$bin'; echo EXIT=\$?; sleep 60"
  sleep 2.5
  i=0
  for keys in "${steps[@]}"; do
    # shellcheck disable=SC2086 # a step may be several keys
    [ -n "$keys" ] && tmux send-keys -t "$session" $keys
    sleep 0.7
    tmux capture-pane -p -e -t "$session" >"$out/$build/step$(printf %02d $i).txt"
    i=$((i + 1))
  done
  sleep 2
  tmux capture-pane -p -e -t "$session" >"$out/$build/final.txt"
  tmux kill-session -t "$session"
  (cd "$run/BBS" && sha256sum -- * 2>/dev/null) >"$out/$build/files.txt"
done
same=0 differ=0
for f in "$out"/old/*.txt; do
  if cmp -s "$f" "$out/new/$(basename "$f")"; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    echo "differs: $(basename "$f") (both kept in $out)"
  fi
done
echo "interactive: $same of $((same + differ)) screens and file lists identical"
[ "$differ" = 0 ]

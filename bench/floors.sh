#!/bin/sh
# Every pass against its floor, in one interleaved run.
#
#   bench/floors.sh [--build-dir DIR] [--rounds N] [--each] [--no-build]
#                   [--only PASS,...]
#
# (--each prints every round's figures as well; --no-build runs what DIR
# holds; --only times only the passes named, of expiration, export, report,
# sort, scan, zap and change.)
# Builds what it needs (brak17, brakutil, mkbbs and bench/floor_bench.cpp)
# with cmake into build/ of the source tree (or DIR; a new one is configured
# RelWithDebInfo), then runs floor_bench: a host of 65,534 users (a 64 MB
# USER.DAT) made by mkbbs in a scratch directory below /tmp, its records
# rewritten to suit each pass, and N rounds (default 7).  In each round every
# pass and its floor are timed one after the other, floor first; at the end
# each row shows min, median and max of the pass and of its floor, the ratio
# of the medians, the bound, and OK or OVER.
#
# Before every timing, of a pass or of a floor, USER.DAT is a fresh copy of
# the records that pass needs (remade when a pass changed it), fdatasync'd, so
# it sits in the page cache and clean for pass and floor alike; the outputs of
# earlier timings are removed and the directory synced.  None of that is
# timed.
#
# The rows ("whole" = the whole program run as a child, timed from fork to
# exit, output to a file; "in" = the pass's own function run in a forked
# child of floor_bench, only the call timed):
#
#   expiration reset, net (whole; bound 2x the durable copy): brak17 /E30 and
#       /E31 in turn over records that all expire by date with a date far
#       from their renewal, so every record is due; less the same command's
#       time on a 10-user host in the same round (the fixed cost of an
#       unattended run, mostly its one-second pause).  Every record must be
#       reported updated.  The first round starts 4 s after the hosts are
#       made: the reset trusts its memory of the status directory only once
#       the directory has been left alone for 3 s, as a running host's is
#       (a directory changed just before looks again at every record: about
#       a second more for 65,534 users).
#   brakutil export csv / json / jsonl (whole; bounds 3x / 4x / 4x cat):
#       brakutil export --format F > FILE of the mkbbs sample, against
#       cat USER.DAT > FILE in the same directory.
#   export csv / json / jsonl --output (durable) (whole; the same bounds):
#       brakutil export --format F --output FILE, which writes a temporary
#       file, syncs it and renames it over FILE, against the same copy as
#       cat makes (copy_file_range) followed by fdatasync
#       (floor_bench --durable-cat FROM TO).
#   brakutil export peak resident (whole; bound 12 MB = 12288 KB on the
#       largest): ru_maxrss of the export runs; the floor column is cat's, the
#       share of the launching process in that figure.
#   sort 2,339: KB written to USER.DAT (in; bound 1.1x): the sort of records
#       2 to 2340 (the most one sort takes) by last name, then calls: the
#       bytes of every write, pwrite, writev and pwritev to USER.DAT while it
#       runs, against the records it displaced x 1024 (its own counter).
#       Also shown: the bytes it wrote to every file (the journal too), its
#       time, and its own count of records written.
#   report, Normal, into a file (in; bound 1.5x the durable copy): groups 1
#       to 4, formatted at 6 lines per inch with blank lines, every user.
#   add user's scan (in; bound 1.1x find's scan): find_reusable_record()
#       over records none of which is ReUse or Purge, so it reads them all,
#       against find's scan of the same file (a name search that matches
#       nothing); and the same scan against cat USER.DAT > /dev/null, for
#       information.
#   zap every tenth user, net (whole; bound 1.5x the durable copy): brak17
#       /Z with every tenth record Purge, less the same command on the 10-user
#       host (one Purge record there) in the same round; 6,553 records must go.
#   zap every tenth user (in; bound 1.5x the durable copy): the same zap's
#       own function, for a figure free of the start-up and the subtraction.
#   global change of every record (in; bound 1.5x the durable copy): a new
#       credit for every record, the answers given as keys; every record must
#       be reported changed.
#
# The durable copy: floor_bench --durable-copy FROM TO, a program of its own
# run as a child like the whole-program passes: USER.DAT read and written in
# 8 MB pieces through user space into a new file in the same directory, then
# fdatasync.
#
# It prints the load average at start and end: the figures are honest only
# on a quiet machine.  The exit status is 0 even when a row is OVER (this is a
# bench, not a test); it is 1 only when the host cannot be made or a pass did
# not do its work, which makes its figures meaningless.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
rounds=7
compile=yes
each=
only=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --each) each=--each; shift ;;
    --no-build) compile=no; shift ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: bench/floors.sh [--build-dir DIR] [--rounds N] [--each] [--no-build] [--only PASS,...]" >&2; exit 2 ;;
  esac
done

if [ "$compile" = yes ]; then
  mkdir -p "$build"
  log=$build/floors-build.log
  if { [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo; } >"$log" 2>&1 &&
    cmake --build "$build" -j"$(nproc)" --target brak17 brakutil mkbbs floor_bench >>"$log" 2>&1; then
    :
  else
    tail -n 40 "$log" >&2
    echo "floors.sh: the build failed (all of it in $log)" >&2
    exit 1
  fi
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
echo "build: $build (${type:-no build type})"
exec "$build/floor_bench" --rounds "$rounds" $each ${only:+--only "$only"}

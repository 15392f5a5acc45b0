#!/bin/bash
# Runs two builds of brak17 and brakutil on copies of one sample host and
# compares every file they leave, byte for byte: the check that a change
# which must not change behaviour did not.
#
#   scripts/compare_binaries.sh OLD_BUILD NEW_BUILD [SCRATCH]
#
# Each build directory holds brak17 and brakutil; NEW_BUILD also floor_bench
# (it writes the 65,534-user host and its record sets: the sample, every
# record due to expire, every tenth marked Purge, no credit).  The scratch
# directory (default: a new one below /tmp) gets the two hosts; a case that
# differs keeps both printed texts there as fail-N/.
#
# Unattended: /Z, /E30, /E31, /E5 and /E365 over each record set in three
# zones, under libfaketime (a clock that starts at the same instant for both);
# compared: USER.DAT, USER.SAV, USER.DEL, the printed text with the
# errorlevel, and BRAK17.INI (the host's own path aside).  brakutil export:
# csv, json and jsonl, with and without -v, to standard output and with
# --output, in four zones; compared: the output and the messages.
# Prints each case that differs and a count; exits 1 when any did.
set -u
old=$(cd "$1" && pwd) && new=$(cd "$2" && pwd) || exit 2
scratch=${3:-$(mktemp -d /tmp/brak17-compare-XXXXXX)}
for tool in "$old/brak17" "$old/brakutil" "$new/brak17" "$new/brakutil" "$new/floor_bench"; do
  [ -x "$tool" ] || { echo "missing: $tool"; exit 2; }
done
# libfaketime itself, not the faketime wrapper: the wrapper's named semaphore
# can be left behind by a killed run and then fails a later one.
fake=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$fake" ] || { echo "missing: libfaketime (apt-get install faketime)"; exit 2; }
mkdir -p "$scratch"
for b in old new; do
  rm -rf "$scratch/$b" "$scratch/$b".*
  "$new/floor_bench" --make-host "$scratch/$b" >/dev/null || { echo "cannot make $scratch/$b"; exit 2; }
  cp -a "$scratch/$b/BRAK17.INI" "$scratch/$b.INI"
done
# The DOS form of a host path (drive C is the root).
dos() { local p=${1^^}; echo "C:${p//\//\\}"; }
bin_of() { if [ "$1" = old ]; then echo "$old/$2"; else echo "$new/$2"; fi; }

differ=0
n=0
for sw in /Z /E30 /E31 /E5 /E365; do
  for set in ZAPPING SAMPLE EXPIRING PLAIN; do
    for tz in PST08 UTC0 EST5EDT; do
      for b in old new; do
        d=$scratch/$b
        rm -f "$d/USER.SAV" "$d/USER.DEL" "$d"/*.BRJ "$d/OUT.TXT"
        cp "$scratch/old.$set" "$d/USER.DAT"
        cp "$scratch/$b.INI" "$d/BRAK17.INI"
        (cd "$d" && OPUS="$(dos "$d")\\OPUS.PRM" TZ=$tz PATH="$d:$PATH" \
          LD_PRELOAD=$fake FAKETIME="@2026-12-20 10:00:00" "$(bin_of $b brak17)" $sw </dev/null 2>&1 |
          sed "s|$(dos "$d" | sed 's/\\/\\\\/g')|HOST|g" >OUT.TXT
          echo "exit ${PIPESTATUS[0]}" >>OUT.TXT)
      done
      same=1
      for f in USER.DAT USER.SAV USER.DEL OUT.TXT BRAK17.INI; do
        [ -e "$scratch/old/$f" ] || [ -e "$scratch/new/$f" ] || continue
        if [ $f = BRAK17.INI ]; then
          cmp -s <(sed "s|$(dos "$scratch/old" | sed 's/\\/\\\\/g')|HOST|g" "$scratch/old/$f") \
            <(sed "s|$(dos "$scratch/new" | sed 's/\\/\\\\/g')|HOST|g" "$scratch/new/$f") || same=0
        else
          cmp -s "$scratch/old/$f" "$scratch/new/$f" || same=0
        fi
        [ $same = 1 ] || { echo "$sw $set $tz: $f differs"; break; }
      done
      if [ $same = 0 ]; then
        differ=$((differ + 1))
        mkdir -p "$scratch/fail-$n"
        cp "$scratch/old/OUT.TXT" "$scratch/fail-$n/old.txt"
        cp "$scratch/new/OUT.TXT" "$scratch/fail-$n/new.txt"
      fi
      n=$((n + 1))
    done
  done
done
echo "unattended: $((n - differ)) of $n runs identical (every file)"

runs=0
unequal=0
for set in SAMPLE EXPIRING; do
  for tz in PST08 UTC0 EST5EDT right/UTC; do
    for format in csv json jsonl; do
      for v in "" -v; do
        for out in stdout file; do
          for b in old new; do
            d=$scratch/$b
            cp "$scratch/old.$set" "$d/USER.DAT"
            rm -f "$d/X.OUT"
            if [ $out = stdout ]; then
              (cd "$d" && OPUS="$(dos "$d")\\OPUS.PRM" TZ=$tz "$(bin_of $b brakutil)" export $v --format $format \
                >X.OUT 2>X.ERR; echo "exit $?" >>X.ERR)
            else
              (cd "$d" && OPUS="$(dos "$d")\\OPUS.PRM" TZ=$tz "$(bin_of $b brakutil)" export $v --format $format \
                --output "$d/X.OUT" >/dev/null 2>X.ERR; echo "exit $?" >>X.ERR)
            fi
            sed -i "s|$d|HOST|g" "$d/X.ERR"
          done
          if ! cmp -s "$scratch/old/X.OUT" "$scratch/new/X.OUT" || ! cmp -s "$scratch/old/X.ERR" "$scratch/new/X.ERR"; then
            echo "export $set $tz $format $v $out differs"
            unequal=$((unequal + 1))
          fi
          runs=$((runs + 1))
        done
      done
    done
  done
done
echo "export: $((runs - unequal)) of $runs runs identical (output and messages)"
[ $differ = 0 ] && [ $unequal = 0 ]

#!/usr/bin/env bash
# Every check of the project, quietly: one line per stage, the full output
# of whatever fails, and a closing line "N passed, M failed" with the
# verdict.  The stages:
#   layers        the include order of the layers
#   build         RelWithDebInfo, warnings as errors, and the platform's cycles
#   symbols       no layer's library of that build needs a symbol that only a
#                 layer above it defines
#   tests         every ctest test (unit, fuzz, end-to-end)
#   install       into a temporary prefix; the installed brak17 /?; uninstall
#   man pages     every page in man/ installed, with no warnings from man
#   package       the Debian package, its files and its Depends line
#   lintian       lintian --pedantic -I on it: no E:, W: or hardening tag
#   release       a Release build (-O3), warnings as errors
#   sanitizers    a build with the address and undefined-behaviour
#                 sanitizers, and the unit and fuzz tests in it
#   format        clang-format over the C++ files changed on this branch
# The counts are the ctest tests of both test runs and one for each other
# stage; tests that skip (saying why they cannot run here) are named apart.  Each stage's whole output is kept in build-logs/ (STAGE.log).
# Set BRAK_TEST_VERBOSE=1 to see it all as it runs.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" || exit 1

n=$(jobs)
logs="$here/build-logs"
rm -rf "$logs"
mkdir -p "$logs"
stage_tmp=$(mktemp -d)
trap 'rm -rf "$stage_tmp"' EXIT
started=$(date +%s)
passed=0
failed=0
skipped=0
failed_stages=()

log_of() { echo "$logs/${1// /-}.log"; }

# stage NAME COMMAND...: runs the command with its output in the stage's log;
# prints "NAME: ok (T s)" or the failure with the log.  Returns its status.
stage() {
  local name=$1
  shift
  local log
  log=$(log_of "$name")
  local t0=$SECONDS status=0
  if [ "${BRAK_TEST_VERBOSE:-}" = 1 ]; then
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1
    status=$?
  fi
  local took=$((SECONDS - t0))
  if [ "$status" = 0 ]; then
    printf '%-11s ok (%d s)%s\n' "$name:" "$took" "$(summary_of "$log")"
  else
    printf '%-11s FAILED (%d s), %s\n' "$name:" "$took" "$log"
    show_failure "$name" "$log"
    failed_stages+=("$name")
  fi
  return "$status"
}

# A stage's own figure for its line: what it printed last after "=> ".
summary_of() {
  local line
  line=$(grep -E '^=> |^[0-9]+% tests passed' "$1" | tail -1)
  [ -n "$line" ] && echo ", ${line#=> }"
}

# What failed: for the test stages, each failed test's output in full (from
# ctest's JUnit file); for the others, the whole log, or its last 200 lines
# for a build.
show_failure() {
  local name=$1 log=$2
  local junit="$logs/${name// /-}.xml"
  if [ -f "$junit" ]; then
    python3 - "$junit" <<'EOF'
import sys
import xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") in ("fail", "failed") or case.find("failure") is not None:
        out = case.find("system-out")
        print("---- " + case.get("name", "?"))
        print((out.text if out is not None and out.text else "(no output)").rstrip())
EOF
    grep -E '^[0-9]+% tests passed|The following tests|^\s+[0-9]+ - ' "$log" || true
  elif [ "$name" = build ] || [ "$name" = release ] || [ "$name" = sanitizers ]; then
    tail -n 200 "$log"
  else
    cat "$log"
  fi
}

# Adds a ctest run's counts ("97% tests passed, 3 tests failed out of 100").
count_ctest() {
  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  # ctest counts a skipped test (one that says why it cannot run here) as
  # passed; it is counted apart.
  local not_run
  not_run=$(grep -cE '^\s+[0-9]+ - .*\(Skipped\)$' "$1")
  passed=$((passed + total - bad - not_run))
  failed=$((failed + bad))
  skipped=$((skipped + not_run))
}

# A stage that is one check.
check() {
  if stage "$@"; then
    passed=$((passed + 1))
    return 0
  fi
  failed=$((failed + 1))
  return 1
}

# A stage that runs ctest: its tests count.
tests() {
  local name=$1
  shift
  stage "$name" ctest --output-junit "$(log_of "$name" | sed 's/\.log$/.xml/')" "$@"
  count_ctest "$(log_of "$name")"
}

finish() {
  local took=$(($(date +%s) - started))
  local verdict=PASS
  [ "$failed" -gt 0 ] && verdict=FAIL
  if [ ${#failed_stages[@]} -gt 0 ]; then
    echo "failed stages: ${failed_stages[*]}"
  fi
  local skips=""
  [ "$skipped" -gt 0 ] && skips=" ($skipped skipped: $(grep -hE '^\s+[0-9]+ - .*\(Skipped\)$' "$logs"/*.log |
    sed -E 's/^\s+[0-9]+ - (.*) \(Skipped\)$/\1/' | sort -u | tr '\n' ' ' | sed 's/ $//'))"
  printf '%d passed, %d failed%s: %s (%d min %02d s)\n' "$passed" "$failed" "$skips" "$verdict" $((took / 60)) \
    $((took % 60))
  [ "$verdict" = PASS ]
  exit
}

build_main() {
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAK_WERROR=ON &&
    cmake --build "$here/build" -j"$n" &&
    bash "$here/scripts/check_platform_cycles.sh" "$here/build"
}

# Into a temporary prefix as a package would lay it out; the installed
# program on a sample host prints its switch list (errorlevel 1); then the
# uninstall target takes every installed file away again.
install_check() {
  local stage="$stage_tmp/stage"
  DESTDIR="$stage" cmake --install "$here/build" --prefix /usr || return 1
  "$here/build/mkbbs" "$stage_tmp/host" --users 3 >/dev/null || return 1
  local status=0 usage
  usage=$(cd "$stage_tmp/host" && OPUS="$stage_tmp/host/OPUS.PRM" TZ=UTC0 BRAK17_INI= "$stage/usr/bin/brak17" '/?' </dev/null 2>&1) || status=$?
  if [ "$status" != 1 ] || ! grep -q 'Use as:' <<<"$usage"; then
    echo "the installed brak17 /? ended with $status:"
    echo "$usage"
    return 1
  fi
  cp -a "$stage" "$stage_tmp/installed"
  DESTDIR="$stage" cmake --build "$here/build" --target uninstall || return 1
  local left
  left=$(find "$stage" -type f)
  if [ -n "$left" ]; then
    echo "left after uninstall:"
    echo "$left"
    return 1
  fi
  echo "=> $(find "$stage_tmp/installed" -type f | wc -l) files installed and uninstalled"
}

# Every man page: installed (compressed), its program installed, no warnings.
man_check() {
  local installed_root="$stage_tmp/installed" page name installed warnings count=0
  [ -d "$installed_root" ] || { echo "nothing installed"; return 1; }
  for page in "$here"/man/*.1; do
    name=$(basename "$page")
    installed="$installed_root/usr/share/man/man1/$name.gz"
    [ -f "$installed" ] || { echo "man page not installed: $name.gz"; return 1; }
    [ -x "$installed_root/usr/bin/${name%.1}" ] || { echo "no installed program for man page $name"; return 1; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$installed" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "man page $name has warnings:"
      echo "$warnings"
      return 1
    fi
    count=$((count + 1))
  done
  echo "=> $count pages, no warnings"
}

package_check() {
  rm -f "$here"/build/brak17_*.deb
  (cd "$here/build" && cpack -G DEB) || return 1
  local deb listing want
  deb=$(ls -t "$here"/build/brak17_*.deb | head -1)
  listing=$(dpkg-deb -c "$deb")
  for want in ./usr/bin/brak17 ./usr/bin/brakutil ./usr/share/man/man1/brak17.1.gz \
    ./usr/share/man/man1/brakutil.1.gz ./usr/share/doc/brak17/README.md ./usr/share/doc/brak17/copyright \
    ./usr/share/doc/brak17/changelog.gz; do
    grep -q " $want\$" <<<"$listing" || { echo "$deb lacks $want"; return 1; }
  done
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  # The journal's checksum is compiled in from xxhash.h: no libxxhash0.
  for want in libc6 libstdc++6; do
    grep -q "$want" <<<"$depends" || { echo "$deb does not depend on $want: $depends"; return 1; }
  done
  echo "=> $(basename "$deb"), Depends: $depends"
}

lintian_check() {
  local deb out
  deb=$(ls -t "$here"/build/brak17_*.deb | head -1)
  out=$(lintian --pedantic -I "$deb" 2>/dev/null)
  echo "$out"
  if grep -qE '^(E|W): |hardening' <<<"$out"; then
    echo "lintian found errors, warnings or hardening tags"
    return 1
  fi
  echo "=> no E:, W: or hardening tags ($(grep -c . <<<"$out") I:/P: lines)"
}

build_release() {
  cmake -S "$here" -B "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DBRAK_WERROR=ON &&
    cmake --build "$here/build-release" -j"$n"
}

build_sanitize() {
  cmake -S "$here" -B "$here/build-sanitize" -DBRAK_SANITIZE=ON -DBRAK_BENCH=OFF -DBRAK_WERROR=ON \
    -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build "$here/build-sanitize" -j"$n"
}

check layers bash "$here/scripts/check_layers.sh"
check build build_main || finish
check symbols bash "$here/scripts/check_symbols.sh" "$here/build"
tests tests --test-dir "$here/build" -j"$n" --output-on-failure
check install install_check
check "man pages" man_check
check package package_check && check lintian lintian_check
check release build_release
if check sanitizers build_sanitize; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  tests "sanitized tests" --test-dir "$here/build-sanitize" -j"$n" -L 'unit|fuzz' --output-on-failure
fi
check format bash "$here/scripts/check_format.sh"
finish

#!/usr/bin/env bash
# Checks the include order of the layers, builds brak17 and runs every
# test: the unit, fuzz and end-to-end tests in a normal build; the install
# into a temporary prefix, the installed program, every man page in man/
# and the Debian package; then the unit and fuzz
# tests again in a build with the address and undefined-behaviour
# sanitizers; last, the format of the C++ files changed on this branch
# (scripts/check_format.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

n=$(jobs)
echo "== layers"
bash "$here/scripts/check_layers.sh"
echo "== build"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$n"
bash "$here/scripts/check_platform_cycles.sh" "$here/build"
echo "== tests"
ctest --test-dir "$here/build" -j"$n" --output-on-failure

echo "== install into a temporary prefix"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$here/build" --prefix /usr >/dev/null
# The installed program on a sample host: its switch list, errorlevel 1.
"$here/build/mkbbs" "$stage/host" --users 3 >/dev/null
status=0
usage=$(cd "$stage/host" && OPUS="$stage/host/OPUS.PRM" TZ=UTC0 BRAK17_INI= "$stage/usr/bin/brak17" '/?' </dev/null 2>&1) || status=$?
if [ "$status" != 1 ] || ! grep -q 'Use as:' <<<"$usage"; then
  echo "the installed brak17 /? ended with $status:" >&2
  echo "$usage" >&2
  exit 1
fi
# Every man page: installed, its program installed, no warnings.
for page in "$here"/man/*.1; do
  name=$(basename "$page")
  installed="$stage/usr/share/man/man1/$name"
  [ -f "$installed" ] || { echo "man page not installed: $name" >&2; exit 1; }
  [ -x "$stage/usr/bin/${name%.1}" ] || { echo "no installed program for man page $name" >&2; exit 1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$installed" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man page $name has warnings:" >&2
    echo "$warnings" >&2
    exit 1
  fi
  echo "man page $name: no warnings"
done
echo "== Debian package"
(cd "$here/build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$here"/build/brak17_*.deb | head -1)
listing=$(dpkg-deb -c "$deb")
for want in ./usr/bin/brak17 ./usr/bin/brakutil ./usr/share/man/man1/brak17.1 ./usr/share/man/man1/brakutil.1 \
  ./usr/share/doc/brak17/README.md; do
  grep -q " $want\$" <<<"$listing" || { echo "$deb lacks $want" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "$deb has no libc6 dependency" >&2; exit 1; }
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

echo "== build with sanitizers"
cmake -S "$here" -B "$here/build-sanitize" -DBRAK_SANITIZE=ON -DBRAK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$here/build-sanitize" -j"$n"
echo "== unit and fuzz tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-sanitize" -j"$n" -L 'unit|fuzz' --output-on-failure

echo "== format of the changed files"
bash "$here/scripts/check_format.sh"

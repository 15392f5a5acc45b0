# Sourced by the scripts: makes sure the Debian packages a build needs are
# there.  As root it installs what is missing with apt-get; otherwise it
# prints the exact apt-get line and fails.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null && apt-get install -y -qq "${missing[@]}" >/dev/null || {
      echo "apt-get could not install: ${missing[*]}" >&2
      return 1
    }
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

BUILD_PACKAGES=(cmake make g++ pkg-config nlohmann-json3-dev rapidjson-dev libxxhash-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libvterm-dev faketime libncurses-dev python3 tzdata
               man-db groff-base dpkg-dev file clang-format dosbox nasm lintian
               cups cups-client printer-driver-cups-pdf poppler-utils clang-14 libclang-rt-14-dev)

jobs() { local n; n=$(nproc 2>/dev/null || echo 2); echo "$n"; }

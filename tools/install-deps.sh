#!/usr/bin/env bash
# Installs, on a Debian machine, what is missing of one set of packages.
# Needs root (or sudo) only when something is missing.
#   bash tools/install-deps.sh demo   the build and the demo: compiler, CMake,
#                                     GoogleTest (the build configures the
#                                     tests), Python, DOSBox
#   bash tools/install-deps.sh [full] that and everything the tests use: the
#                                     DOS disk tools, Xvfb, the archivers and
#                                     compressors they compare against,
#                                     mingw-w64 and wine, clang, lintian, npm,
#                                     Node.js and the npm package emulators
#                                     (DOSBox-X, pinned; into the tests' npm
#                                     cache)
set -euo pipefail

set_name=${1:-full}
demo=(cmake g++ make ninja-build python3 libgtest-dev dosbox)
case "$set_name" in
  demo) packages=("${demo[@]}") ;;
  full)
    packages=(
      "${demo[@]}"
      mtools dosfstools fdisk tzdata
      xvfb xdotool imagemagick
      gzip pigz zopfli libdeflate-tools zlib1g-dev tabix
      dpkg-dev lintian man-db git
      g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
      p7zip-full busybox zip unzip tar libarchive-tools
      clang libclang-rt-14-dev
    )
    # npm fetches the packages of the real-archive tests. A Node.js from
    # another source brings its own npm and conflicts with Debian's: that
    # one is added only when no npm is there.
    command -v npm >/dev/null || packages+=(npm)
    command -v node >/dev/null || packages+=(nodejs)
    ;;
  *) echo "usage: $0 [demo|full]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The second DOS of the tests: DOSBox-X from the npm package emulators, at
# its pinned version and digest, fetched once into the cache.
if [ "$set_name" = full ]; then
  python3 "$(dirname "$0")/../tests/e2e/dosbox_x.py" fetch >/dev/null
fi

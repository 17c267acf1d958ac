#!/usr/bin/env bash
# Installs, on a Debian machine, what is missing of one set of packages.
# Needs root (or sudo) only when something is missing.
#   bash tools/install-deps.sh demo   the build and the demo: compiler, CMake,
#                                     GoogleTest (the build configures the
#                                     tests), Python, DOSBox
#   bash tools/install-deps.sh [full] that and everything the tests use: the
#                                     DOS disk tools, Xvfb, the archivers and
#                                     compressors they compare against,
#                                     mingw-w64 and wine, clang, lintian, npm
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
    ;;
  *) echo "usage: $0 [demo|full]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

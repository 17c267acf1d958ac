#!/usr/bin/env bash
# Installs, on a Debian machine, what the build, the demo and the tests need,
# when it is missing. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build python3 libgtest-dev
  dosbox mtools dosfstools fdisk
  xvfb xdotool imagemagick
  gzip pigz zopfli libdeflate-tools zlib1g-dev tabix
  dpkg-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  p7zip-full busybox zip unzip tar libarchive-tools
  clang libclang-rt-14-dev
)
# npm fetches the packages of the real-archive tests. A Node.js from another
# source brings its own npm and conflicts with Debian's: that one is added
# only when no npm is there.
command -v npm >/dev/null || packages+=(npm)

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

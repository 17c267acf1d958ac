#!/usr/bin/env bash
# Cross-builds volpar-pack for 64-bit Windows with Debian's mingw-w64,
# statically linked: the program needs no DLL beyond Windows' own. The same
# sources as the Linux packer's (the Windows file access aside), so both
# write the same bytes for the same folder. Writes OUT/volpar-pack.exe and
# OUT/volpar-<version>-win64.zip (volpar-pack.exe, volpar.exe, README.md);
# a copy of volpar.exe beside OUT/volpar-pack.exe lets it run in place.
#   bash tools/build-windows.sh [OUT]      OUT defaults to build-windows
# The DOS program comes from build/volpar.exe ($VOLPAR_STUB_EXE if set),
# built first by tools/build.sh when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-windows}
stub=${VOLPAR_STUB_EXE:-build/volpar.exe}
cxx=x86_64-w64-mingw32-g++
command -v "$cxx" >/dev/null || { echo "$cxx is missing: install mingw-w64 (tools/install-deps.sh)" >&2; exit 1; }
[ -f "$stub" ] || bash tools/build.sh
version=$(sed -n 's/^project(volpar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }

mkdir -p "$out"
# Every source of the packer but the POSIX file access, and the extractor's
# code for --list and --test, on the packer's own backend: as in
# CMakeLists.txt, every source of src/common, container, driver, inflate and
# tar but the DOS program's own (*_dos.cpp), the decoder on the host layout.
sources=()
for f in tools/volpar-pack/*.cpp; do
  [ "$f" = tools/volpar-pack/host_posix.cpp ] || sources+=("$f")
done
for f in src/common/*.cpp src/container/*.cpp src/driver/*.cpp src/inflate/*.cpp src/tar/*.cpp; do
  case "$f" in *_dos.cpp) ;; *) sources+=("$f") ;; esac
done
"$cxx" -std=c++17 -O2 -Wall -Wextra -municode -static -s -Isrc -Isrc/inflate/host -DVOLPAR_VERSION="\"$version\"" \
  "${sources[@]}" -o "$out/volpar-pack.exe"
cp "$stub" "$out/volpar.exe"  # where the packer looks first

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder="$stage/volpar-$version-win64"
mkdir "$folder"
cp "$out/volpar-pack.exe" "$stub" README.md "$folder/"
zip_file="$PWD/$out/volpar-$version-win64.zip"
[ "${out#/}" != "$out" ] && zip_file="$out/volpar-$version-win64.zip"
rm -f "$zip_file"
(cd "$stage" && zip -qrX "$zip_file" "volpar-$version-win64")
echo "$out/volpar-pack.exe, $zip_file"

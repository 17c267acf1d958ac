#!/usr/bin/env bash
# Runs every test: the unit tests and the end-to-end tests of both builds
# (the DOS program inside DOSBox and DOSBox-X; the count of DOS cases run on
# each DOS is printed after them), then the host tests again under ASan and
# UBSan, then each fuzz target for a bounded time.
# Installs what the tests need first (tools/install-deps.sh full). Every
# temporary folder goes into one tree, removed at the end.
#   FUZZ_SECONDS=N  seconds per fuzz target (default 60; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh full
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
bash tools/build.sh
jobs=$(nproc)

echo "== tests of both builds"
# Each test process adds its count of DOS cases per DOS to this file.
export VOLPAR_DOS_COUNTS="$TMPDIR/dos-cases"
: > "$VOLPAR_DOS_COUNTS"
status=0
(cd build && ctest -j "$jobs" --output-on-failure --timeout 1800) || status=$?
awk '{for (i = 1; i <= 4; i++) n[i] += $i}
     END {printf "DOS cases run: dosbox %d, dosbox-x (MS-DOS 3.30) %d, dosbox-x-lfn (DOS 7.10, long names) %d;" \
          " DOSBox-X engine traps, run again: %d\n", n[1], n[2], n[3], n[4]}' "$VOLPAR_DOS_COUNTS"
[ "$status" -eq 0 ] || exit "$status"
unset VOLPAR_DOS_COUNTS

echo "== host tests under ASan and UBSan"
generator=()
command -v ninja >/dev/null && [ ! -f build-asan/CMakeCache.txt ] && generator=(-G Ninja)
cmake -S . -B build-asan "${generator[@]}" -DVOLPAR_SANITIZE=ON -DVOLPAR_DOS_BUILD=OFF \
  -DVOLPAR_STUB_EXE="$PWD/build/volpar.exe" >/dev/null
cmake --build build-asan -j "$jobs"
# The packer looks for the stub beside itself.
ln -sf "$PWD/build/volpar.exe" build-asan/volpar.exe
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 1800)

if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
  echo "== fuzz targets"
  bash tools/run-fuzz.sh "${FUZZ_SECONDS:-60}"
fi

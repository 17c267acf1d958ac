#!/usr/bin/env bash
# Every benchmark, one after the other (not part of the tests):
#   1. decoder throughput against gzip -dc and zlib's inflate (100 MB corpus)
#   2. whole-process extraction against tar -xzf into tmpfs (100 MB .tar.gz)
#   3. emulated instructions per decompressed byte inside DOSBox, beside the
#      I/O floor
#   4. the size of build/volpar.exe by subsystem and the memory it asks for
# usage: bash bench/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
echo "== 1. decoder throughput"
bash bench/inflate_bench.sh "$build"
echo
echo "== 2. host extraction"
python3 bench/extract_bench.py "$build"
echo
echo "== 3. inside DOSBox"
python3 bench/dos_bench.py "$build"
echo
echo "== 4. size"
python3 bench/size_report.py "$build"

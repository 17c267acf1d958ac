#!/usr/bin/env bash
# Runs every test: unit tests, end-to-end tests of both builds (the DOS
# program inside DOSBox).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
cd build
ctest -j "$(nproc)" --output-on-failure --timeout 1800

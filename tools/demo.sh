#!/usr/bin/env bash
# Builds everything and runs the demo: the bare DOS program inside DOSBox.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
python3 tools/demo.py

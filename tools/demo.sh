#!/usr/bin/env bash
# Builds everything and runs the demo: demo/folder packed into an SFX by
# volpar-pack, run inside DOSBox; prints the DOS console output and the
# extracted tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
python3 tools/demo.py

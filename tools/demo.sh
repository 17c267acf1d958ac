#!/usr/bin/env bash
# Builds what the demo needs and runs it: demo/folder packed into an SFX by
# volpar-pack, run inside DOSBox; prints the DOS console output and the
# extracted tree. Installs only the demo's packages (tools/install-deps.sh
# demo); its temporary folders go into one tree, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh demo
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
generator=()
command -v ninja >/dev/null && [ ! -f build/CMakeCache.txt ] && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" >/dev/null
# The packer (which brings the DOS program) and the host build only.
cmake --build build -j "$(nproc)" --target volpar-pack volpar
python3 tools/demo.py

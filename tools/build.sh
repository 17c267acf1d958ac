#!/usr/bin/env bash
# Configures and builds everything into build/ (host build, DOS program,
# tools and tests).
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f build/CMakeCache.txt ] && generator=()
cmake -S . -B build "${generator[@]}" >/dev/null
cmake --build build -j "$(nproc)"

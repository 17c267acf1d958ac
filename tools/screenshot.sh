#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture: an SFX of demo/folder run
# in a real DOSBox window on a private Xvfb display, the overwrite prompt
# answered through the keyboard tests' own tooling (tests/e2e/dos_console.py;
# keys and screen through the DOSBox process's memory, so it needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/volpar-pack ] || bash tools/build.sh
out=${1:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"
# A free display number.
n=90
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e /tmp/.X11-unix/X$n ] && break
  kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
VOLPAR_BUILD=$PWD/build python3 tests/e2e/dos_console.py "$out" ":$n"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++, replays each target's saved
# findings (fuzz/regressions/<target>/), then fuzzes every target at once for
# a bounded time, seeded from fixtures like the tests' and guided by
# fuzz/<target>.dict where there is one; fails on any crash, leak, timeout or
# out-of-memory report.
#   usage: tools/run-fuzz.sh [SECONDS] [WORKERS]   (default 60 s, 1 worker per target)
#   FUZZ_BUILD=dir picks the build folder (default build-fuzz);
#   FUZZ_WORKERS_<target>=N gives one target its own number of workers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
workers=${2:-1}
build=${FUZZ_BUILD:-build-fuzz}
generator=()
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
CXX=clang++ cmake -S . -B "$build" "${generator[@]}" -DVOLPAR_FUZZ=ON -DVOLPAR_DOS_BUILD=OFF \
  -DVOLPAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$root/$build/runs
rm -rf "$work"
mkdir -p "$work"
VOLPAR_BUILD=$root/$build python3 fuzz/make_seeds.py "$work/seeds"

# The extractor's console goes to /dev/null (-close_fd_mask=3); libFuzzer and
# the sanitizers keep reporting on standard error.
options=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=3)
failed=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  saved=fuzz/regressions/${name%_compact}
  [ -d "$saved" ] && [ -n "$(ls -A "$saved")" ] || continue
  if "$target" "${options[@]}" "$saved"/* >"$work/$name-regressions.txt" 2>&1; then
    echo "$name: $(ls "$saved" | wc -l) saved inputs replayed"
  else
    echo "$name: FAILED on a saved input"
    tail -40 "$work/$name-regressions.txt"
    failed=1
  fi
done

pids=()
names=()
forks=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name/corpus"
  seeds="$work/seeds/${name%_compact}"
  [ -d "$seeds" ] || seeds=""
  own="FUZZ_WORKERS_$name"
  n=${!own:-$workers}
  extra=()
  [ -f "fuzz/$name.dict" ] && extra=(-dict="$root/fuzz/$name.dict")
  [ "$n" -gt 1 ] && extra+=(-fork="$n" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
  (cd "$work/$name" && exec "$root/$target" "${options[@]}" "${extra[@]}" \
      -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/$name/" \
      corpus ${seeds:+"$seeds"} >log.txt 2>&1) &
  pids+=($!)
  names+=("$name")
  forks+=("$n")
done

for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  log=$work/$name/log.txt
  # One worker prints its totals; -fork has the count on its last status line.
  if [ "${forks[$i]}" -gt 1 ]; then
    runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  else
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  fi
  echo "$name: $status, ${runs:-?} executions in $seconds s (${forks[$i]} worker(s))"
  if [ $status != ok ]; then
    tail -40 "$log"
    ls "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-* 2>/dev/null || true
  fi
done
exit $failed

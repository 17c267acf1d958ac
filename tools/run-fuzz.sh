#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a bounded time
# (all at once), seeded from the test fixtures; fails on any crash, leak,
# timeout or out-of-memory report.
#   usage: tools/run-fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
generator=()
command -v ninja >/dev/null && [ ! -f build-fuzz/CMakeCache.txt ] && generator=(-G Ninja)
CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" -DVOLPAR_FUZZ=ON -DVOLPAR_DOS_BUILD=OFF \
  -DVOLPAR_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

work=build-fuzz/runs
rm -rf "$work"
mkdir -p "$work"
python3 fuzz/make_seeds.py "$work/seeds"

pids=()
names=()
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name/corpus" "$work/$name/scratch"
  seeds="$work/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  (cd "$work/$name/scratch" && exec "$PWD/../../../../$target" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$PWD/../corpus" ${seeds:+"$PWD/../../../../$seeds"} >"../log.txt" 2>&1) &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}/log.txt" | grep -o '[0-9]*$' || echo "?")
  echo "${names[$i]}: $status, $runs executions in ${seconds} s"
  [ $status = ok ] || tail -40 "$work/${names[$i]}/log.txt"
done
exit $failed

#!/usr/bin/env bash
# Decoder throughput: build/volpar-inflate against GNU gzip's decompressor,
# zlib's inflate and libdeflate's gunzip (when installed) on one ~100 MB mixed corpus (text, source code,
# binaries, random data) compressed with gzip -6. Whole-process times, the
# best of several runs, output to /dev/null; ratios are throughputs
# relative to volpar-inflate's (above 1: volpar-inflate is faster).
#
# usage: bash bench/inflate_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
work=${TMPDIR:-/tmp}/volpar-inflate-bench
mkdir -p "$work"

[ -x "$build/volpar-inflate" ] || { echo "no $build/volpar-inflate: build first" >&2; exit 2; }
cc -O2 -o "$work/zlib_inflate" bench/zlib_inflate.c -lz

corpus=$work/corpus
if [ ! -f "$corpus.gz" ]; then
  # 30 MB text, 25 MB source, 35 MB binaries, 10 MB random.
  # (The readers stop early when head has enough: no pipefail here.)
  set +o pipefail
  take() { head -c "$1" 2>/dev/null || true; }
  {
    find /usr/share/doc /usr/share/man /usr/share/common-licenses -type f 2>/dev/null | sort |
      xargs cat 2>/dev/null | gzip -dcf 2>/dev/null | take 30000000
    find /usr/include /usr/share/perl* /usr/lib/python3* -type f \( -name '*.h' -o -name '*.py' -o -name '*.pm' \) \
      2>/dev/null | sort | xargs cat 2>/dev/null | take 25000000
    find /usr/bin /usr/lib/x86_64-linux-gnu -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null |
      take 35000000
    head -c 10000000 /dev/urandom
  } > "$corpus"
  set -o pipefail
  gzip -6 -c "$corpus" > "$corpus.gz"
fi
size=$(stat -c %s "$corpus")
echo "corpus: $((size / 1000000)) MB, gzip -6: $(($(stat -c %s "$corpus.gz") / 1000000)) MB"

# Correctness first.
"$build/volpar-inflate" "$corpus.gz" | cmp - "$corpus"
gzip -dc "$corpus.gz" | cmp - "$corpus"
"$work/zlib_inflate" "$corpus.gz" | cmp - "$corpus"
libdeflate=$(command -v libdeflate-gunzip || true)
[ -z "$libdeflate" ] || "$libdeflate" -c "$corpus.gz" | cmp - "$corpus"

best() {  # best wall time in seconds of $runs runs of the command
  local best_ns= start end ns
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    ns=$((end - start))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo "$best_ns"
}

volpar=$(best "$build/volpar-inflate" "$corpus.gz")
gzip_dc=$(best gzip -dc "$corpus.gz")
zlib=$(best "$work/zlib_inflate" "$corpus.gz")
compact=$(best "$build/volpar-inflate-compact" "$corpus.gz")
[ -z "$libdeflate" ] || libdeflate_ns=$(best "$libdeflate" -c "$corpus.gz")

show() { awk -v n="$2" -v s="$size" -v ref="$volpar" -v name="$1" \
  'BEGIN { printf "%-26s %7.3f s %8.1f MB/s   volpar-inflate vs this: %.2f x\n", name, n / 1e9, s / n * 1e3, n / ref }'; }
show "volpar-inflate" "$volpar"
show "gzip -dc ($(gzip --version | head -1 | awk '{print $2}'))" "$gzip_dc"
show "zlib inflate" "$zlib"
[ -z "$libdeflate" ] || show "libdeflate-gunzip" "$libdeflate_ns"
show "volpar-inflate-compact" "$compact"

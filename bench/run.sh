#!/usr/bin/env bash
# Every benchmark, one after the other (not part of the tests), then one
# table of the figures:
#   1. decoder throughput against gzip -dc, zlib's inflate and libdeflate
#      (100 MB corpus)
#   2. whole-process extraction against tar -xzf into tmpfs (100 MB .tar.gz)
#   3. emulated instructions per decompressed byte inside DOSBox, beside the
#      I/O floor, and their breakdown by stage; DOSBox-X's figure for the mix
#      beside DOSBox's
#   3b. the unpacker's start-up cost in emulated instructions
#   4. the size of build/volpar.exe by subsystem and the memory it asks for
#   5. volpar-pack's compression against gzip -9 and libdeflate-gzip -12
# usage: bash bench/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== 1. decoder throughput"
bash bench/inflate_bench.sh "$build" | tee "$out/1"
echo
echo "== 2. host extraction"
python3 bench/extract_bench.py "$build" | tee "$out/2"
echo
echo "== 3. inside DOSBox"
python3 bench/dos_bench.py "$build" | tee "$out/3"
echo
echo "== 3b. start-up"
python3 bench/unpack_cost.py "$build" | tee "$out/3b"
echo
echo "== 4. size"
python3 bench/size_report.py "$build" | tee "$out/4"
echo
echo "== 5. packer compression"
python3 bench/pack_bench.py "$build" | tee "$out/5"

ratio() { grep "$1" "$2" | head -1 | sed -E 's/.*vs this: ([0-9.]+) x.*/\1/'; }
echo
echo "== summary"
printf '%-58s %s\n' "figure" "measured (goal)"
printf '%-58s %s\n' "decoder throughput / gzip -dc's" "$(ratio '^gzip -dc' "$out/1") x (>= 1.2)"
printf '%-58s %s\n' "decoder throughput / zlib's" "$(ratio '^zlib inflate' "$out/1") x (ceiling about 0.6)"
printf '%-58s %s\n' "decoder throughput / libdeflate's" "$(ratio '^libdeflate-gunzip' "$out/1") x"
printf '%-58s %s\n' "host extraction time / tar -xzf's" \
  "$(awk '/ratio volpar/ {print $NF}' "$out/2") (<= 1.0)"
# The corpus rows: name, tar bytes, gzip -9 bytes, ratio, "|", instructions
# per byte, I/O floor; the goals are those of text and programs.
awk '$5 == "|" {goal = $1 == "text" ? " (<= 11.5)" : $1 == "programs" ? " (<= 13.7)" : "";
     printf "%-58s %s\n", "DOSBox: instructions per byte, " $1 " (I/O floor " $7 ")", $6 goal}' "$out/3"
grep '^stage ' "$out/3" | sed 's/^stage /  DOSBox stage: /'
printf '%-58s %s\n' "DOSBox-X (MS-DOS 3.30): instructions per byte, mix" \
  "$(sed -n 's/^DOSBox-X .*mix: \([0-9.]*\) instructions.*/\1/p' "$out/3") (DOSBox's are the reference)"

printf '%-58s %s\n' "start-up: the unpacker's instructions" "$(awk '/^unpacking:/ {print $2}' "$out/3b") (<= 300000)"
printf '%-58s %s\n' "volpar.exe size" "$(awk '/^volpar.exe:/ {print $2}' "$out/4") bytes (<= 12288)"
printf '%-58s %s\n' "conventional memory in all (segment and blocks)" "$(awk '/^conventional memory in all/ {print $5}' "$out/4") bytes (<= 163840)"
printf '%-58s %s\n' "free in the DOS segment" "$(awk '/^free in the segment/ {print $(NF - 1)}' "$out/4") bytes (>= 6144)"
# The packer's rows: "title tar | volpar bytes /zopfli cpu MB | gzip -9 bytes ...".
printf '%-58s %s\n' "volpar-pack deflate bytes / zopfli's (worst folder)" \
  "$(awk -F'|' 'NR > 1 && $1 !~ /^(zeros|random)/ {split($2, v, " "); if (v[3] + 0 > worst) worst = v[3] + 0}
     END {printf "%.4f", worst}' "$out/5") (<= 1.0)"
printf '%-58s %s\n' "volpar-pack CPU time / libdeflate -12's (worst folder)" \
  "$(awk -F'|' 'NR > 1 && $1 !~ /^(zeros|random)/ {split($2, v, " "); split($5, l, " "); r = v[4] / l[5]; if (r > worst) worst = r}
     END {printf "%.2f", worst}' "$out/5") (<= 1.5)"
printf '%-58s %s\n' "volpar-pack deflate bytes / gzip -9's (worst input)" \
  "$(awk -F'|' 'NR > 1 {split($2, v, " "); split($3, g, " "); r = v[2] / g[3]; if (r > worst) worst = r}
     END {printf "%.4f", worst}' "$out/5") (<= 1.0)"

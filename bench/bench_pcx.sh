#!/usr/bin/env bash
# PCX writing of a 6000 × 4000 picture against dd and cp of the same bytes.
#   bench/bench_pcx.sh BUILD_DIR
# A small driver (BUILD_DIR/bench/pcx_write_bench) times the writer
# alone (page cache, no fsync; median of a few runs) on a noisy picture (few
# runs, the worst case) and on flat artwork; dd and cp then write the very
# file it produced.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out/pcx"
width=6000
height=4000
runs=5
mkdir -p "$out"
trap 'rm -f "$out"/*.pcx "$out"/RERURARO*.tmp' EXIT

driver="$build/bench/pcx_write_bench"

wall() {
  local t
  t=$(/usr/bin/python3 "$here/timeit.py" -n "$runs" --setup "rm -f $out/copy.pcx" -- "$@")
  t=${t#wall=}
  echo "${t%% *}"
}
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }

pixels=$(( width * height * 3 ))
for pattern in noise flat; do
  file="$out/$pattern.pcx"
  TMPDIR="$out" "$driver" "$file" "$width" "$height" "$pattern" "$runs"
  bytes=$(stat -c %s "$file")
  t_dd=$(wall dd if="$file" of="$out/copy.pcx" bs=1M status=none)
  t_cp=$(wall cp "$file" "$out/copy.pcx")
  echo "  dd of the same $bytes bytes: $t_dd s, $(rate "$bytes" "$t_dd") MB/s" \
       "(= $(rate "$pixels" "$t_dd") MB/s of pixels)"
  echo "  cp of the same $bytes bytes: $t_cp s, $(rate "$bytes" "$t_cp") MB/s" \
       "(= $(rate "$pixels" "$t_cp") MB/s of pixels)"
done

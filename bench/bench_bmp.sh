#!/usr/bin/env bash
# BMP → BMP of a 6000 × 4000 picture against a plain copy of the same bytes.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out/bmp"
mkdir -p "$out"
src="$here/out/large-6000x4000.bmp"
[ -f "$src" ] || /usr/bin/python3 "$here/make_large_bmp.py" "$src"
pixels_mb=$(/usr/bin/python3 -c "print(6000*4000*3/1e6)")
cli="$build/cli/pixmill-convert"
timeit() { /usr/bin/python3 "$here/timeit.py" -n 5 --setup "rm -f $out/large-6000x4000.Bmp $out/copy.bmp" -- "$@"; }

ours=$(timeit "$cli" -f bmp -j 1 -o "$out" "$src")
copy=$(timeit cp "$src" "$out/copy.bmp")
wall_ours=${ours#wall=}; wall_ours=${wall_ours%% *}
wall_copy=${copy#wall=}; wall_copy=${wall_copy%% *}
/usr/bin/python3 - "$pixels_mb" "$wall_ours" "$wall_copy" "$ours" "$copy" <<'PY'
import sys
mb, ours, copy = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print("BMP->BMP 6000x4000 (%.0f MB of pixels)" % mb)
print("  pixmill-convert: %s  -> %.0f MB/s" % (sys.argv[4], mb / ours))
print("  cp of the file:  %s  -> %.0f MB/s" % (sys.argv[5], mb / copy))
print("  ratio (ours / cp wall time): %.2fx  (target: within 2x)" % (ours / copy))
PY
rm -f "$out/large-6000x4000.Bmp" "$out/copy.bmp"

#!/usr/bin/env bash
# SGI, PPM and PIC (and the plain text maps) of a 6000 × 4000 BMP: the
# writers alone on the loaded picture against a plain write of the same
# bytes, then whole conversions through the CLI against dd and cp.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out/writers"
mkdir -p "$out"
src="$here/out/large-6000x4000.bmp"
[ -f "$src" ] || /usr/bin/python3 "$here/make_large_bmp.py" "$src"
cli="$build/cli/pixmill-convert"
pixel_bytes=$((6000 * 4000 * 3))
timeit() { /usr/bin/python3 "$here/timeit.py" -n 5 --setup "rm -rf $out/conv $out/dd.bin $out/copy.bmp; mkdir -p $out/conv" -- "$@"; }
wall() { local t=${1#wall=}; echo "${t%% *}"; }

report() {  # label, timing line, bytes written
  /usr/bin/python3 - "$1" "$2" "$(wall "$2")" "$3" "$pixel_bytes" <<'PY'
import sys
label, line, wall, written, pixels = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
print("  %-26s %s  -> %5.0f MB/s of pixels, %5.0f MB/s written (%d bytes)"
      % (label, line, pixels / 1e6 / wall, written / 1e6 / wall, written))
PY
}

# The writers alone.
timing="$build/bench/writers_timing"
"$timing" "$src" "$out" 5
echo

echo "whole conversions: 6000x4000 BMP source ($((pixel_bytes / 1000000)) MB of pixels), median of 5 runs, -j 1"
dd_line=$(timeit dd if=/dev/zero of="$out/dd.bin" bs=1M count=$(((pixel_bytes + 512 + 1048575) / 1048576)) status=none)
report "dd of the same bytes" "$dd_line" $(((pixel_bytes + 512 + 1048575) / 1048576 * 1048576))
cp_line=$(timeit cp "$src" "$out/copy.bmp")
report "cp of the source" "$cp_line" "$(stat -c %s "$src")"
for form in "sgi" "ppm" "pic" "bmp" "ppm --plain" "pgm --plain" "pbm"; do
  set -- $form
  line=$(timeit "$cli" -f "$@" -j 1 -o "$out/conv" "$src")
  "$cli" -f "$@" -j 1 -o "$out/conv" "$src" >/dev/null
  size=$(stat -c %s "$out"/conv/*)
  report "pixmill-convert -f $form" "$line" "$size"
  rm -rf "$out/conv"
done
rm -f "$out/dd.bin" "$out/copy.bmp"

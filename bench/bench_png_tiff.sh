#!/usr/bin/env bash
# BMP → PNG and BMP → TIFF (colour and gray) of a 6000 × 4000 picture, with
# ImageMagick doing the same conversions for scale.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out/pngtiff"
mkdir -p "$out"
src="$here/out/large-6000x4000.bmp"
[ -f "$src" ] || /usr/bin/python3 "$here/make_large_bmp.py" "$src"
cli="$build/cli/pixmill-convert"
pixels_mb=$(/usr/bin/python3 -c "print(6000*4000*3/1e6)")
clean="rm -f $out/large-6000x4000.Png $out/large-6000x4000.Tif $out/magick.png $out/magick.tif"
timeit() { /usr/bin/python3 "$here/timeit.py" -n "$1" --setup "$clean" -- "${@:2}"; }

png=$(timeit 3 "$cli" -f png -j 1 -o "$out" "$src")
png_size=$(stat -c %s "$out/large-6000x4000.Png")
magick_png=$(timeit 1 convert "$src" -interlace PNG "$out/magick.png")
tif=$(timeit 5 "$cli" -f tif -j 1 -o "$out" "$src")
tif_gray=$(timeit 5 "$cli" -f tif --gray -j 1 -o "$out" "$src")
magick_tif=$(timeit 5 convert "$src" -compress None "$out/magick.tif")

/usr/bin/python3 - "$pixels_mb" "$png_size" "$png" "$magick_png" "$tif" "$tif_gray" "$magick_tif" <<'PY'
import sys
mb = float(sys.argv[1])
png_size = int(sys.argv[2])
def wall(line):
    return float(line.split()[0].split("=")[1])
rows = [("BMP->PNG (interlaced)", sys.argv[3]), ("  ImageMagick, same", sys.argv[4]),
        ("BMP->TIFF (RGB)", sys.argv[5]), ("BMP->TIFF (gray)", sys.argv[6]),
        ("  ImageMagick, RGB", sys.argv[7])]
print("6000x4000 source (%.0f MB of pixels)" % mb)
for name, line in rows:
    print("  %-22s %s  -> %.0f MB/s of source pixels" % (name, line, mb / wall(line)))
print("  PNG size: %.1f MB" % (png_size / 1e6))
PY
eval "$clean"

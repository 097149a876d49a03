#!/bin/sh
# Converts the same inputs with two builds of pixmill-convert and compares
# every output byte for byte, and every status line: a refactoring of the
# conversion pipeline must leave both alike.
#
#   scripts/compare-outputs.sh OLD_CLI NEW_CLI [WORK_DIR]
#
# The inputs are the test fixtures, the fuzz corpora and crash files, and a
# folder of generated photos (EXIF orientation and location, ICC profiles,
# alpha, gray, 16-bit, palettes, CMYK, HEIC/AVIF/WebP). Each option set runs
# into every format it applies to. Needs ImageMagick's convert and
# exiftool. Prints one line per option set and a total; exit status 1 when
# anything differs.
set -eu

old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
work=$(realpath "$work")

inputs="$work/inputs"
photos="$work/photos"
rm -rf "$inputs" "$photos"
mkdir -p "$inputs" "$photos"

# ---- generated photos -------------------------------------------------------
icc=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
gray_icc=/usr/share/color/icc/Gray.icc
(
  cd "$photos"
  convert -size 640x427 plasma:fractal -seed 7 -blur 0x1 base.ppm
  convert base.ppm -quality 90 orient6.jpg
  exiftool -q -overwrite_original -Orientation#=6 -GPSLatitude=48.85 -GPSLatitudeRef=N \
    -GPSLongitude=2.35 -GPSLongitudeRef=E -XMP-dc:Title=Photo -Make=Maker orient6.jpg
  convert base.ppm -quality 85 orient3.jpg
  exiftool -q -overwrite_original -Orientation#=3 orient3.jpg
  convert base.ppm -resize 300x200 -quality 80 orient8-small.jpg
  exiftool -q -overwrite_original -Orientation#=8 -GPSLatitude=1.5 -GPSLatitudeRef=S orient8-small.jpg
  if [ -f "$icc" ]; then
    convert base.ppm -profile "$icc" -quality 92 wide-gamut.jpg
    convert base.ppm -profile "$icc" wide-gamut.png
    convert base.ppm -profile "$icc" -compress lzw wide-gamut.tif
  fi
  convert base.ppm -colorspace Gray -quality 88 gray.jpg
  [ -f "$gray_icc" ] && convert base.ppm -colorspace Gray -profile "$gray_icc" gray-profile.jpg
  convert base.ppm -colorspace CMYK -quality 90 cmyk.jpg
  convert base.ppm -depth 16 rgb16.png
  convert base.ppm -colorspace Gray -depth 16 gray16.png
  convert base.ppm -depth 16 -compress zip rgb16.tif
  convert base.ppm -colorspace Gray -depth 8 gray8.tif
  convert -size 320x240 radial-gradient:'#ff000000-#00ff00ff' -depth 8 alpha.png
  convert -size 200x150 gradient:red-blue \( -size 200x150 gradient:white-black \) \
    -alpha off -compose CopyOpacity -composite alpha.tif
  convert -size 160x120 xc:none -fill '#2060c0' -draw 'circle 80,60 80,10' PNG8:palette-trns.png
  convert -size 160x120 xc:none -fill gray40 -draw 'rectangle 20,20 140,100' \
    -colorspace Gray gray-alpha.png
  convert base.ppm -resize 200x133 -colors 64 palette.gif
  convert -size 120x90 xc:none -fill orange -draw 'circle 60,45 60,5' trns.gif
  convert base.ppm -resize 320x213 -type Palette palette.bmp
  convert base.ppm -resize 320x213 rgb.bmp
  convert base.ppm -resize 320x213 rgb.pcx
  convert base.ppm -resize 400x267 -quality 60 photo.webp 2>/dev/null || true
  convert -size 200x150 radial-gradient:'#0000ff00-#ffffffff' alpha.webp 2>/dev/null || true
  convert base.ppm -resize 400x267 photo.heic 2>/dev/null || true
  convert base.ppm -resize 256x171 photo.avif 2>/dev/null || true
  convert base.ppm -resize 333x222 -interlace PNG interlaced.png
  convert base.ppm -resize 333x222 -interlace JPEG progressive.jpg
  rm -f base.ppm
)

# ---- every input once, under a name of its own ------------------------------
# The stems must differ, since outputs are named after them: the path with
# its separators and points as underscores, then its own extension.
{
  for dir in tests/fixtures fuzz/corpus fuzz/crashers; do
    find "$here/$dir" -type f
  done
  find "$photos" -type f
} | sort | while IFS= read -r file; do
  rel=${file#"$here"/}
  rel=${rel#"$work"/}
  stem=$(printf '%s' "$rel" | tr '/.' '__')
  case $(basename "$file") in
    *.*) ext=.${file##*.} ;;
    *) ext= ;;
  esac
  cp "$file" "$inputs/$stem$ext"
done
list="$work/list"
find "$inputs" -type f | sort >"$list"
count=$(wc -l <"$list")

# ---- option sets: name, formats, options -------------------------------------
# The formats the old build writes, as its usage text lists them.
all=$("$old" --help | sed -n 's/^ *-f, --format FORMAT *//p')
modern=$(for f in webp avif jxl; do case " $all " in *" $f "*) printf '%s ' "$f" ;; esac; done)
sets=$(cat <<EOF
default|$all|
quality-30|jpg $modern|-q 30
quality-95-smoothing-optimize|jpg|-q 95 -s 40 --no-optimize
gray|jpg tif|--gray
plain|pgm ppm|--plain
strip|$all|--strip
strip-gps|$all|--strip-gps
no-auto-orient|$all|--no-auto-orient
no-color-management|$all|--no-color-management
resize-half|$all|--resize 50%
resize-enlarge|$all|--resize 900!
background|$all|--background #336699
background-white-resized|jpg png tif bmp|--background white --resize 64
everything-off|jpg tif png $modern|--strip --no-auto-orient --no-color-management
EOF
)
if [ -n "$modern" ]; then
  sets="$sets
lossless|$modern|--lossless
effort-1-quality-90|$modern|--effort 1 -q 90
effort-9|$modern|--effort 9"
fi

total=0
same=0
differ=0
report="$work/differences"
: >"$report"
: >"$work/counts"
unstable="$work/unstable"
: >"$unstable"
printf '%-32s %8s %8s %8s\n' "option set" "outputs" "same" "differ"
echo "$sets" | while IFS='|' read -r name formats options; do
  set_total=0
  set_same=0
  for format in $formats; do
    sides="old new"
    # The old build twice over the first set: an output that differs
    # between its own two runs (a damaged stream whose decoder leaves
    # pixels unset) says nothing about the change, and is left out.
    [ "$name" = default ] && sides="old new old2"
    for side in $sides; do
      cli=$old
      [ "$side" = new ] && cli=$new
      out="$work/out/$name/$format/$side"
      rm -rf "$out"
      mkdir -p "$out"
      # shellcheck disable=SC2086 # the options are words
      "$cli" -f "$format" -o "$out" $options --files-from "$list" -j 4 >"$out.lines" 2>"$out.errors" || true
      # The status lines name the output folder; make it the same for both.
      sed "s|$out|OUT|g" "$out.lines" | sort >"$out.sorted"
    done
    base="$work/out/$name/$format"
    if [ -d "$base/old2" ]; then
      for made in "$base"/old/*; do
        cmp -s "$made" "$base/old2/$(basename "$made")" || basename "${made%.*}" >>"$unstable"
      done
      rm -rf "$base/old2" "$base/old2".*
    fi
    if ! cmp -s "$base/old.sorted" "$base/new.sorted"; then
      echo "status lines differ: $name $format" >>"$report"
    fi
    for made in "$base"/old/* "$base"/new/*; do
      [ -e "$made" ] || continue
      file=$(basename "$made")
      [ -e "$base/old/$file" ] && [ -e "$base/new/$file" ] && continue
      echo "only one side wrote: $name $format $file" >>"$report"
    done
    for made in "$base"/old/*; do
      [ -e "$made" ] || continue
      grep -qxF "$(basename "${made%.*}")" "$unstable" && continue
      set_total=$((set_total + 1))
      if cmp -s "$made" "$base/new/$(basename "$made")"; then
        set_same=$((set_same + 1))
      else
        echo "differs: $name $format $(basename "$made")" >>"$report"
      fi
    done
  done
  printf '%-32s %8d %8d %8d\n' "$name" "$set_total" "$set_same" $((set_total - set_same))
  echo "$set_total $set_same" >>"$work/counts"
done
total=$(awk '{t += $1} END {print t + 0}' "$work/counts")
same=$(awk '{s += $2} END {print s + 0}' "$work/counts")
rm -f "$work/counts"
echo "inputs: $count files; outputs compared: $total, identical: $same"
if [ -s "$unstable" ]; then
  echo "left out, as the old build's own two runs differ:"
  sort -u "$unstable" | sed 's/^/  /'
fi
if [ -s "$report" ]; then
  echo "differences ($report):"
  head -20 "$report"
  exit 1
fi
echo "every output and every status line identical"

#!/usr/bin/env bash
# pixmill-convert.exe under Wine with its temporary folder on a full file
# system: every file is SourceUnreadable with the folder named, and nothing
# but the status lines reaches standard output (no crash report). Needs root
# for the small file system; skipped (77) otherwise.
#   tests/windows/full_temp_check.sh WINE_RUN WINE_DIR PIXMILL_CONVERT_EXE
set -euo pipefail
wine_run=$1 wine_dir=$2 exe=$3
fail() { echo "full temporary folder: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root to mount a small file system"; exit 77; }
scratch=$(mktemp -d)
full="$scratch/full"
mkdir "$full"
if ! mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null; then
  rm -rf "$scratch"
  echo "cannot mount a small file system"
  exit 77
fi
trap 'umount "$full"; rm -rf "$scratch"' EXIT
# 64 KiB left: room for files, not for the 120 000-byte store of the picture.
dd if=/dev/zero of="$full/filler" bs=4k count=48 2>/dev/null
python3 - "$scratch/a.bmp" <<'PY'
import struct, sys
width = height = 200
pixels = bytes([0x20]) * (width * 3 * height)
header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + pixels)
PY

win() { local p=${1//\//\\}; echo "Z:$p"; }
status=0
"$wine_run" "$wine_dir" cmd /c "set TMP=$(win "$full")&& set TEMP=$(win "$full")&& $(win "$exe") -f png -o $(win "$scratch/out") $(win "$scratch/a.bmp") $(win "$scratch/a.bmp")" \
  >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
said=$(tr -d '\r' <"$scratch/stdout")
[ "$status" = 1 ] || fail "exit status $status, not 1; standard output: $said"
expected="SourceUnreadable $(win "$scratch/a.bmp") $(win "$scratch/out/a.Png"): cannot make pixel stores in the temporary folder '$(win "$full")':"
lines=$(grep -c '' <<<"$said")
[ "$lines" = 2 ] || fail "$lines lines on standard output, not 2: $said"
while IFS= read -r line; do
  [ "${line#"$expected"}" != "$line" ] || fail "unexpected line: $line"
done <<<"$said"
[ "$(grep -c "cannot make pixel stores in the temporary folder" "$scratch/stderr")" = 1 ] ||
  fail "standard error does not name the folder once: $(cat "$scratch/stderr")"
[ "$(ls -A "$full")" = filler ] || fail "left in the temporary folder: $(ls -A "$full")"

#!/usr/bin/env bash
# Files of a few bytes whose headers claim gigabytes (tests/fixtures/bombs):
# the peak memory and the time pixmill-convert takes over each, which should
# stay those of a program that reads a few bytes and says no.
#   bench/bench_bombs.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bombs="$here/../tests/fixtures/bombs"
out="$here/out/bombs"
mkdir -p "$out/tmp"
trap 'rm -rf "$out"' EXIT

for name in webp-canvas-around-one-pixel.webp webp-lossless-one-colour.webp tiff-strips-share-one-stream.tif; do
  file="$bombs/$name"
  rm -f "$out"/*.Png
  TMPDIR="$out/tmp" /usr/bin/time -f "%M %e" -o "$out/time" \
    "$build/cli/pixmill-convert" -j 1 -f png -o "$out" "$file" > "$out/status" || true
  read -r kb seconds < <(tail -n 1 "$out/time")  # after any "exited with" line
  printf '  %-40s %6d bytes  %-18s peak %6d KB  %5s s\n' "$(basename "$file")" \
    "$(stat -c %s "$file")" "$(cut -d' ' -f1 "$out/status")" "$kb" "$seconds"
done

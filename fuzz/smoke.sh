#!/usr/bin/env bash
# Runs every fuzz target for a short while from its seed corpus.
#   fuzz/smoke.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
targets=("$build"/fuzz/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz smoke: no fuzz targets built yet"
  exit 0
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -r "$here/corpus/." "$work/" 2>/dev/null || true
  echo "fuzz smoke: $name for ${seconds}s"
  TMPDIR=$work "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
  trap - EXIT
done

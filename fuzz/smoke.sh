#!/usr/bin/env bash
# Runs every fuzz target for a short while, starting from the seed corpus.
#   fuzz/smoke.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
targets=("$build"/fuzz/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz smoke: no fuzz targets built" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  name=$(basename "$target")
  mkdir -p "$work/$name/corpus" "$work/$name/tmp"
  cp "$here"/corpus/* "$work/$name/corpus/" 2>/dev/null || true
  echo "fuzz smoke: $name for ${seconds}s"
  # Scratch files go to their own folder so they never mix with the corpus.
  if ! TMPDIR="$work/$name/tmp" "$target" -max_total_time="$seconds" -max_len=262144 \
        -rss_limit_mb=2560 -timeout=20 -artifact_prefix="$work/$name/" \
        "$work/$name/corpus" > "$work/$name/log" 2>&1; then
    tail -n 40 "$work/$name/log"
    for crash in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-*; do
      mkdir -p "$here/crashers"
      cp "$crash" "$here/crashers/" && echo "kept $(basename "$crash") in fuzz/crashers/"
    done
    exit 1
  fi
  grep -E '^(#[0-9]+.*DONE|Done)' "$work/$name/log" | tail -n 1 || tail -n 2 "$work/$name/log"
done

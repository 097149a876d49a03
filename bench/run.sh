#!/usr/bin/env bash
# Runs every benchmark script: bench/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/out"
for script in "$here"/bench_*.sh; do
  echo "== $(basename "$script")"
  bash "$script" "$build"
  echo
done

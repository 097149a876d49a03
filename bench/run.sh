#!/usr/bin/env bash
# The benchmark table: bench/run.sh BUILD_DIR
#   pixmill-convert against the in-process JPEG floor, vips and GraphicsMagick
#   (bench/compare.py). BENCH_ALL=1 also runs the older per-codec scripts
#   (bench_*.sh). BENCH_WINDOWS=1 also runs the Win32 window's job under
#   Wine against the cross-built programs of WINDOWS_BUILD (build-windows;
#   make windows builds them).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/out"
/usr/bin/python3 "$here/compare.py" "$build"
if [ "${BENCH_ALL:-0}" = 1 ]; then
  for script in "$here"/bench_*.sh; do
    [ "$(basename "$script")" = bench_window_win32.sh ] && continue  # the Windows build's
    echo
    echo "== $(basename "$script")"
    bash "$script" "$build"
  done
fi
if [ "${BENCH_WINDOWS:-0}" = 1 ]; then
  echo
  echo "== bench_window_win32.sh"
  bash "$here/bench_window_win32.sh" "${WINDOWS_BUILD:-$here/../build-windows}"
fi

#!/usr/bin/env bash
# The benchmarks: bench/run.sh BUILD_DIR
#   First the table of pixmill-convert against the in-process JPEG floor, vips
#   and GraphicsMagick (bench/compare.py), then the per-codec and window
#   scripts bench_*.sh in name order. BENCH_SCRIPTS picks some of them by
#   the name after bench_ ("bmp pcx writers"), or none ("none").
#   BENCH_WINDOWS=1 also runs the Win32 window's job under Wine against
#   the cross-built programs of WINDOWS_BUILD (build-windows; make windows
#   builds them).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/out"
/usr/bin/python3 "$here/compare.py" "$build"
chosen=${BENCH_SCRIPTS:-all}
for script in "$here"/bench_*.sh; do
  [ "$(basename "$script")" = bench_window_win32.sh ] && continue  # the Windows build's
  name=$(basename "$script" .sh)
  name=${name#bench_}
  if [ "$chosen" != all ] && [[ " $chosen " != *" $name "* ]]; then continue; fi
  echo
  echo "== $(basename "$script")"
  bash "$script" "$build"
done
if [ "${BENCH_WINDOWS:-0}" = 1 ]; then
  echo
  echo "== bench_window_win32.sh"
  bash "$here/bench_window_win32.sh" "${WINDOWS_BUILD:-$here/../build-windows}"
fi

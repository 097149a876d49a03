#!/usr/bin/env bash
# Opens the window on a private virtual X display and saves a picture of the
# screen as BUILD_DIR/screenshot.png.
#   scripts/screenshot.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: scripts/screenshot.sh BUILD_DIR}
program="$build/app/pixmill"
output="$build/screenshot.png"
[ -x "$program" ] || { echo "screenshot: $program is not built" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh" test

work=$(mktemp -d)
app_pid=""
. "$here/xvfb.sh"
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  xvfb_stop
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
xvfb_start "$work" 760x480x24

QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Pixmill V ' && break
  kill -0 "$app_pid" 2>/dev/null || { echo "screenshot: the program ended" >&2; cat "$work/app.log" >&2; exit 1; }
  sleep 0.1
done
sleep 1  # let the first paint land

import -window root "$output"
echo "screenshot: $output"

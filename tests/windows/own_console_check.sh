#!/usr/bin/env bash
# pixmill-convert.exe started with no arguments in a console of its own, as
# a double click in the file browser starts it: its console window stays
# open with the usage until a key is pressed, then the program ends well.
# Under Wine on a private X server, with a prefix of its own (DIR).
#   own_console_check.sh DIR PIXMILL_CONVERT_EXE
set -euo pipefail
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
# shellcheck source=../../scripts/wine-gui-lib.sh
source "$(dirname "$0")/../../scripts/wine-gui-lib.sh"
dir=$(realpath -m "$1")
exe="Z:$(realpath "$2" | tr / '\\')"
work=$(mktemp -d)
trap 'wine_gui_stop "$dir"; rm -rf "$work"' EXIT
mkdir -p "$dir"
wine_gui_init "$dir"
xvfb_start "$work"
x() { DISPLAY=$PIXMILL_WINE_DISPLAY "$@"; }

"$wine_gui_scripts/wine-run.sh" "$dir" cmd /c start /wait "$exe" </dev/null &
program=$!
wait_for_window "$exe"
sleep 3
if ! kill -0 "$program" 2>/dev/null; then
  echo "FAIL: the console closed before any key"; exit 1
fi
# The window's picture, for whoever looks at the run.
x import -window root "$dir/own-console.png" 2>/dev/null || true
window=$(x xdotool search --name "pixmill-convert" | head -n1)
x xdotool mousemove --window "$window" 200 100 click 1 sleep 0.3 key space
for _ in $(seq 300); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
  echo "FAIL: a key did not close the console"; exit 1
fi
status=0
wait "$program" || status=$?
[ "$status" = 0 ] || { echo "FAIL: exit status $status after the key"; exit 1; }
echo "ok: the usage stayed until a key, then exit 0"

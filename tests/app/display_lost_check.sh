#!/usr/bin/env bash
# The window loses its X server in the middle of a run (the Xvfb it shows
# on is killed, as at a logout): it ends with status 1 and leaves no pixel
# store in the temporary folder and no work file in the output folder.
#   tests/app/display_lost_check.sh SOURCE_DIR WINDOW_PROGRAM
set -euo pipefail
source_dir=$(realpath "$1")
program=$(realpath "$2")
scratch=$(mktemp -d)
window_pid=""
. "$source_dir/scripts/xvfb.sh"
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null
  xvfb_stop
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "display lost: $*" >&2; exit 1; }

# The program in a folder of its own, so that 保存文件 is made beside it.
mkdir -p "$scratch/bin" "$scratch/photos" "$scratch/tmp" "$scratch/home"
cp "$program" "$scratch/bin/pixmill"
# Four hundred names of one large picture: far more work than the cores
# finish before the display goes (forty were done between two looks of the
# loop below on an idle machine of fifteen cores).
count=400
convert -size 3000x2000 gradient:red-blue "BMP3:$scratch/photos/p000.bmp"
for i in $(seq -w 1 $((count - 1))); do ln "$scratch/photos/p000.bmp" "$scratch/photos/p$i.bmp"; done
out="$scratch/bin/保存文件"

xvfb_start "$scratch" 800x600x24
env -i HOME="$scratch/home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LANG=C.UTF-8 \
  TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=xcb "$scratch/bin/pixmill" "$scratch/photos" \
  >"$scratch/window.log" 2>&1 &
window_pid=$!
wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --name '^Pixmill V' 2>/dev/null | head -n1) && [ -n "$wid" ] && break
  kill -0 "$window_pid" 2>/dev/null || fail "the window ended: $(cat "$scratch/window.log")"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window"
xvfb_settle "$window_pid"  # the first paint and the command-line folder
# 格式转换: the panel at (16, 32), the button at (514, 312) in it, 98 x 24.
xdotool mousemove --window "$wid" 579 356 click 1

live() { ls -A "$scratch/tmp" "$out" 2>/dev/null | grep -E '^(RERURARO[0-9]+\.tmp|\.pixmill-.*\.part)$' || true; }
for _ in $(seq 400); do
  stores=$(ls -A "$scratch/tmp" | grep -c '^RERURARO' || true)
  work=$(ls -A "$out" 2>/dev/null | grep -c '^\.pixmill-' || true)
  [ "$stores" -gt 0 ] && [ "$work" -gt 0 ] && break
  sleep 0.01
done
[ "$stores" -gt 0 ] && [ "$work" -gt 0 ] || fail "the run never held a store and a work file"
kill -KILL "$XVFB_PID"
XVFB_PID=""
status=0
wait "$window_pid" || status=$?
window_pid=""
left=$(live)
[ -z "$left" ] || fail "left behind: $(echo $left) (status $status): $(cat "$scratch/window.log")"
[ "$status" -eq 1 ] || fail "ended with status $status, not 1: $(cat "$scratch/window.log")"
done_count=$(ls "$out" | grep -c '\.Jpg$' || true)
[ "$done_count" -lt "$count" ] || fail "the run was over before the display went"
echo "display lost mid-run ($done_count of $count converted): status 1, nothing left behind"

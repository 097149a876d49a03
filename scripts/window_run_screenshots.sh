#!/usr/bin/env bash
# Screenshots of the window doing a run, driven by real clicks (xdotool) on a
# private virtual X display: the busy panel while 40 files convert, the list
# after that run with its two failures marked, and the group boxes.
#   scripts/window_run_screenshots.sh BUILD_DIR OUT_DIR
# The pictures are OUT_DIR/busy.png, OUT_DIR/marks.png, OUT_DIR/groups.png.
set -euo pipefail

build=$(cd "${1:?usage: scripts/window_run_screenshots.sh BUILD_DIR OUT_DIR}" && pwd)
out=${2:?usage: scripts/window_run_screenshots.sh BUILD_DIR OUT_DIR}
program="$build/app/pixmill"
[ -x "$program" ] || { echo "screenshots: $program is not built" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh" test
mkdir -p "$out"
out=$(cd "$out" && pwd)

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

# 38 photos and two files that fail: a JPEG cut to its first bytes and a
# text file with an image name.
/usr/bin/python3 "$here/../bench/make_photo_corpus.py" "$work/corpus" 38 2000 1500
mkdir "$work/pics"
cp "$work"/corpus/photo-*.jpg "$work/pics/"
head -c 100 "$work/pics/photo-00.jpg" > "$work/pics/photo-00-cut.jpg"
echo "not a picture" > "$work/pics/photo-01-notes.gif"

# The window opens its folder at the end; here that is only noted.
mkdir "$work/bin"
printf '#!/bin/sh\necho "$@" >> "%s/opened"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

xvfb_start "$work" 760x480x24

# The folder as an "open with" passes it: the window lists its files.
PATH="$work/bin:$PATH" LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb TMPDIR="$work" \
  "$program" "$work/pics" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Pixmill V' && break
  sleep 0.1
done
sleep 1
# The window sits at (50, 50); points below are in its own coordinates.
click() { xdotool mousemove $((50 + $1)) $((50 + $2)) click 1; }
# The group boxes as the window opens, JPEG options enabled.
import -window root -crop 310x330+378+82 "$work/groups.png"
convert "$work/groups.png" +repage -scale 200% "$out/groups.png"
click 384 164   # 转换为PNG
sleep 0.3
click 579 356   # 格式转换
sleep 6  # a third of the run or so
import -window root "$out/busy.png"
for _ in $(seq 600); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ -s "$work/opened" ] || { echo "screenshots: the run did not end" >&2; exit 1; }
sleep 0.5
xdotool mousemove $((50 + 150)) $((50 + 49))  # over the first item, which failed: its tooltip
sleep 1.5
import -window root "$out/marks.png"
echo "screenshots: $out/busy.png $out/marks.png $out/groups.png ($(ls "$work/pics" | wc -l) files listed)"

#!/usr/bin/env bash
# The Win32 window program under Wine on a private virtual X server, as a
# user drives it: started with a folder on its command line, it converts to
# PNG and then to JPG with real clicks, and every output equals the one
# pixmill-convert.exe writes; the close button ends it with exit code 0,
# also in the middle of a run, leaving no work file and no pixel store; the
# pixel stores of a window killed mid-run are swept when the next one starts.
#   end_to_end.sh WINE_DIR pixmill.exe pixmill-convert.exe
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../../scripts" && pwd)
# shellcheck source=../../../scripts/wine-gui-lib.sh
. "$scripts/wine-gui-lib.sh"

dir=$(realpath -m "$1")
window_exe=$2
convert_exe=$3
work=$(mktemp -d)
trap 'wine_gui_stop "$dir"; rm -rf "$work"' EXIT
wine_gui_init "$dir"
xvfb_start "$work"

fail() { echo "end_to_end: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
x() { DISPLAY=$PIXMILL_WINE_DISPLAY "$@"; }

# Screen points of the controls: the window opens at its design place
# (50, 50) on a screen without a window manager, moved by (left, top) since;
# each point is a control's centre.
left=50
top=50
click() {
  local dx dy
  case "$1" in
    jpg) dx=354 dy=140 ;;      # 转换为JPG: 16+316+12+10, 32+80+16+12
    png) dx=354 dy=164 ;;      # 转换为PNG
    convert) dx=579 dy=356 ;;  # 格式转换: 16+514+49, 32+312+12
    close) dx=610 dy=9 ;;      # 控件_图形按钮_关闭: 588+22, 9
  esac
  # The file browser that a run opens may cover the window.
  x xdotool search --name "Pixmill V" windowraise >/dev/null 2>&1 || true
  x xdotool mousemove $((left + dx)) $((top + dy)) click 1
  sleep 0.3
}

# What Wine makes of the shape and the translucency: a window of the X
# server with the rounded region as its shape and the alpha as the opacity
# property, which a compositor would apply (Xvfb has none, so pictures show
# the window opaque).
check_shape_and_opacity() {
  local id
  id=$(x xdotool search --name "Pixmill V" | head -n1)
  x xwininfo -id "$id" -shape | grep -q "Window shape extents:  646x390+0+0" ||
    fail "the window has no 647 x 391 rounded shape: $(x xwininfo -id "$id" -shape | grep -i shape)"
  # 234 / 255 of the full range.
  x xprop -id "$id" _NET_WM_WINDOW_OPACITY | grep -q "= 394126410[5-7]$" ||
    fail "opacity is not 234 of 255: $(x xprop -id "$id" _NET_WM_WINDOW_OPACITY)"
  echo "end_to_end: rounded shape 646x390 and opacity 234/255 on the X window"
}

# Drags the title line by (40, 30); the window must follow.
drag_title_line() {
  local id
  id=$(x xdotool search --name "Pixmill V" | head -n1)
  x xdotool mousemove $((left + 30)) $((top + 12)) mousedown 1 sleep 0.2 \
    mousemove $((left + 50)) $((top + 27)) sleep 0.2 mousemove $((left + 70)) $((top + 42)) sleep 0.2 mouseup 1
  sleep 0.5
  left=$((left + 40))
  top=$((top + 30))
  x xwininfo -id "$id" | grep -q "Absolute upper-left X:  $left" ||
    fail "dragging the title line did not move the window: $(x xwininfo -id "$id" | grep Absolute)"
  echo "end_to_end: the title line moves the window"
}

# Sources: colour and gray JPEG, RGBA PNG, 24-bit BMP, a name with Chinese
# characters and a space, and a file that is no image (fails, is skipped).
sources="$work/图片"
mkdir -p "$sources"
/usr/bin/python3 - "$sources" <<'EOF'
import sys
from PIL import Image
folder = sys.argv[1]
def picture(w, h, mode):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7 + y) % 256, (y * 5) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
    return im.convert(mode)
picture(120, 90, "RGB").save(f"{folder}/photo.jpg", quality=90)
picture(64, 48, "L").save(f"{folder}/gray.JPG")
picture(50, 40, "RGBA").save(f"{folder}/alpha.png")
picture(33, 21, "RGB").save(f"{folder}/scan.bmp")
picture(40, 30, "RGB").save(f"{folder}/照片 二.png")
open(f"{folder}/broken.jpg", "wb").write(b"\xff\xd8\xff\xe0 not a picture")
EOF
convertible=(photo gray alpha scan "照片 二")

# The program in a folder of its own, so 保存文件 is made beside it.
program="$work/程序"
mkdir -p "$program"
cp "$window_exe" "$program/pixmill.exe"
output="$program/保存文件"

# Waits until the output folder holds exactly the outputs of `ext` (no work
# file left), then compares each with pixmill-convert.exe's.
expect_outputs() {
  local ext=$1 format=$2
  local want=()
  for name in "${convertible[@]}"; do want+=("$name.$ext"); done
  local expected
  expected=$(printf '%s\n' "${want[@]}" | sort)
  for _ in $(seq 300); do
    [ "$(cd "$output" 2>/dev/null && find . -maxdepth 1 -type f -name "*.$ext" -printf '%f\n' | sort)" = "$expected" ] &&
      [ -z "$(cd "$output" && find . -maxdepth 1 -type f ! -name '*.Png' ! -name '*.Jpg')" ] && break
    sleep 0.1
  done
  mkdir -p "$work/reference-$ext"
  "$scripts/wine-run.sh" "$dir" "$convert_exe" -f "$format" -o "$(windows_path "$work/reference-$ext")" \
    "$(windows_path "$sources")" >"$work/convert-$ext.log" || true
  for name in "${want[@]}"; do
    [ -f "$output/$name" ] || fail "the window wrote no $name"
    cmp -s "$output/$name" "$work/reference-$ext/$name" || fail "$name differs from pixmill-convert.exe's"
  done
  echo "end_to_end: ${#want[@]} $ext outputs equal pixmill-convert.exe's"
}

start_window() {
  # Every start from the design's defaults, whatever an earlier run kept.
  rm -rf "$dir"/prefix/drive_c/users/*/AppData/Roaming/Pixmill
  "$scripts/wine-run.sh" "$dir" "$program/pixmill.exe" "$(windows_path "$1")" &
  window_pid=$!
  wait_for_window "Pixmill V" || fail "the window did not show"
  sleep 0.5
}

# Ends with the close button; the exit code must be 0.
close_window() {
  click close
  local status=0
  wait "$window_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the close button ended the program with $status"
}

start_window "$sources"
check_shape_and_opacity
click png
click convert
expect_outputs Png png
click jpg
click convert
expect_outputs Jpg jpg
drag_title_line
close_window
echo "end_to_end: closed with exit code 0"

# Runs that outlast the close and the kill however many cores convert: 24
# big pictures under 32 names each (hard links, no copies), 768 files.
big="$work/大图"
many="$work/多图"
mkdir -p "$big" "$many"
/usr/bin/python3 - "$big" <<'EOF2'
import sys
from PIL import Image
for i in range(24):
    im = Image.effect_noise((1600, 1200), 64 + i).convert("RGB")
    im.save(f"{sys.argv[1]}/noise{i:02}.png", compress_level=1)
EOF2
for round in $(seq 32); do
  for picture in "$big"/*.png; do ln "$picture" "$many/$round-$(basename "$picture")"; done
done
many_count=$((24 * 32))

# Closed while files are being written: their work files are there.
rm -rf "$output"
left=50
top=50
start_window "$many"
click png
click convert
for _ in $(seq 300); do
  [ -n "$(find "$output" -maxdepth 1 -name '*.part' 2>/dev/null)" ] && break
  sleep 0.05
done
[ -n "$(find "$output" -maxdepth 1 -name '*.part' 2>/dev/null)" ] ||
  fail "no work file was seen in 15 s; 保存文件 holds $(find "$output" -maxdepth 1 -type f 2>/dev/null | wc -l) files"
close_window
done_files=$(find "$output" -maxdepth 1 -type f -name '*.Png' 2>/dev/null | wc -l)
leftovers=$(find "$output" -maxdepth 1 -type f ! -name '*.Png' 2>/dev/null | wc -l)
stores=$(find "$dir/prefix/drive_c" -iname 'RERURARO*.tmp' 2>/dev/null | wc -l)
if [ "$leftovers" -ne 0 ] || [ "$stores" -ne 0 ]; then
  find "$output" "$dir/prefix/drive_c" -iname '*.part' -o -iname 'RERURARO*.tmp' >&2
  fail "closing mid-run left $leftovers work files in 保存文件 and $stores pixel stores"
fi
[ "$done_files" -lt "$many_count" ] || fail "the run had ended before the close"
echo "end_to_end: closed mid-run ($done_files of $many_count written) with exit code 0, nothing left behind"

# Killed in the middle of a run (nothing of ours runs): its stores stay
# until the next window starts and sweeps them.
rm -rf "$output"
left=50
top=50
start_window "$many"
click png
click convert
count_stores() { find "$dir/prefix/drive_c" -iname 'RERURARO*.tmp' 2>/dev/null | wc -l; }
for _ in $(seq 300); do
  [ "$(count_stores)" -gt 0 ] && break
  sleep 0.05
done
[ "$(count_stores)" -gt 0 ] || fail "the run never made a pixel store"
# This prefix is ours alone: the only pixmill.exe in it is the one started
# here. Killed from outside at once (Wine's own taskkill would first take a
# second to start), picked by its prefix so that no other run's window goes.
kill_window() {
  local pid killed=1
  for pid in $(pgrep -x pixmill.exe); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$dir/prefix"; then
      kill -KILL "$pid" && killed=0
    fi
  done
  return $killed
}
kill_window ||
  "$scripts/wine-run.sh" "$dir" taskkill /F /IM pixmill.exe >"$work/taskkill.log" 2>&1 ||
  fail "the window could not be killed: $(cat "$work/taskkill.log" 2>/dev/null)"
wait "$window_pid" || true
killed_stores=$(count_stores)
[ "$killed_stores" -gt 0 ] || fail "the killed window's stores went by themselves"
start_window "$work"
[ "$(count_stores)" -eq 0 ] || fail "the next window left $(count_stores) stores of the killed one"
close_window
echo "end_to_end: the $killed_stores pixel stores of a killed window were swept by the next start"

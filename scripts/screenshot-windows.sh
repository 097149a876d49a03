#!/usr/bin/env bash
# Pictures of the Win32 window under Wine on a private virtual X server, in
# a Chinese locale (code page 936), with a folder of pictures on its command
# line:
#   WINDOWS_DIR/screenshot-windows.png        the window as it opens
#   WINDOWS_DIR/screenshot-windows-busy.png   the busy panel during a run
#   WINDOWS_DIR/screenshot-windows-marks.png  the list after the run, two failures marked
#   scripts/screenshot-windows.sh WINDOWS_DIR   (as make windows built it)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-gui-lib.sh
. "$here/wine-gui-lib.sh"

out=$(realpath -m "${1:?usage: scripts/screenshot-windows.sh WINDOWS_DIR}")
program="$out/pixmill/app/pixmill.exe"
[ -f "$program" ] || { echo "screenshot-windows: $program is not built (make windows)" >&2; exit 1; }
dir="$out/wine-gui"
work=$(mktemp -d)
trap 'wine_gui_stop "$dir"; rm -rf "$work"' EXIT
wine_gui_init "$dir"
xvfb_start "$work"
x() { DISPLAY=$PIXMILL_WINE_DISPLAY "$@"; }
shot() { x import -window root "$1"; echo "screenshot-windows: $1"; }

# Big pictures, so the run lasts long enough to be seen, and two that fail.
pictures="$work/照片"
mkdir -p "$pictures"
/usr/bin/python3 - "$pictures" <<'EOF'
import sys
from PIL import Image
for i in range(40):
    Image.effect_noise((1600, 1200), 40 + i).convert("RGB").save(f"{sys.argv[1]}/照片{i:02}.png", compress_level=1)
open(f"{sys.argv[1]}/坏文件.jpg", "wb").write(b"\xff\xd8\xff\xe0 not a picture")
Image.new("I;16", (8, 8)).save(f"{sys.argv[1]}/十六位.png")
EOF
mkdir -p "$work/程序"
cp "$program" "$work/程序/pixmill.exe"

"$here/wine-run.sh" "$dir" "$work/程序/pixmill.exe" "$(printf 'Z:%s' "$pictures" | tr / '\\')" &
wait_for_window "Pixmill V"
sleep 1.5  # the first paint, and the list filled from the command line
shot "$out/screenshot-windows.png"

# 转换为PNG, then 格式转换 (the window sits at its design place, 50, 50).
x xdotool mousemove 404 214 click 1
sleep 0.3
x xdotool mousemove 629 406 click 1
sleep 1.5
shot "$out/screenshot-windows-busy.png"
for _ in $(seq 600); do
  [ "$(find "$work/程序/保存文件" -maxdepth 1 -name '*.Png' 2>/dev/null | wc -l)" -ge 40 ] && break
  sleep 0.1
done
sleep 1.5
# The file browser the run opened may cover the window.
x xdotool search --name "Pixmill V" windowraise >/dev/null 2>&1 || true
x xdotool mousemove 200 101  # over the first item, a failed one: its tooltip
sleep 1.5
shot "$out/screenshot-windows-marks.png"

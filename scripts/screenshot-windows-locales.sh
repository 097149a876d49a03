#!/usr/bin/env bash
# Pictures of the Win32 window under Wine in several system locales (their
# ANSI code pages) and screen scales, each in a Wine prefix of its own, with
# a folder of pictures named outside GBK on its command line:
#   WINDOWS_DIR/screenshot-windows-<code page>-<dpi>.png
#   scripts/screenshot-windows-locales.sh WINDOWS_DIR [LOCALE:DPI ...]
# (default: zh_CN:96 zh_CN:144 zh_CN:192 en_US:96 ja_JP:96 zh_TW:96)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-gui-lib.sh
. "$here/wine-gui-lib.sh"

out=$(realpath -m "${1:?usage: scripts/screenshot-windows-locales.sh WINDOWS_DIR [LOCALE:DPI ...]}")
shift
program="$out/pixmill/app/pixmill.exe"
[ -f "$program" ] || { echo "screenshot-windows-locales: $program is not built (make windows)" >&2; exit 1; }
[ $# -gt 0 ] || set -- zh_CN:96 zh_CN:144 zh_CN:192 en_US:96 ja_JP:96 zh_TW:96
declare -A page=([zh_CN]=936 [en_US]=1252 [ja_JP]=932 [zh_TW]=950)

work=$(mktemp -d)
dir=""
trap '[ -n "$dir" ] && wine_gui_stop "$dir"; rm -rf "$work"' EXIT
pictures="$work/사진-照片"
mkdir -p "$pictures"
/usr/bin/python3 - "$pictures" <<'PY'
import sys
from PIL import Image
for name in ("한국어사진.jpg", "😀表情.jpg", "写真.png", "Photo.bmp"):
    Image.new("RGB", (32, 24), (40, 120, 200)).save(f"{sys.argv[1]}/{name}")
PY
mkdir -p "$work/程序"
cp "$program" "$work/程序/pixmill.exe"

for shot in "$@"; do
  locale=${shot%%:*} dpi=${shot##*:}
  dir="$out/wine-shots-$locale"
  export PIXMILL_WINE_LOCALE="$locale.UTF-8"
  mkdir -p "$dir/locale"
  [ -d "$dir/locale/$locale.UTF-8" ] || localedef -i "$locale" -f UTF-8 "$dir/locale/$locale.UTF-8" 2>/dev/null ||
    [ -d "$dir/locale/$locale.UTF-8" ]
  wine_gui_init "$dir"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n' \
    "$dpi" | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$dir/dpi.reg"
  "$here/wine-run.sh" "$dir" regedit /S 'Z:'"$(echo "$dir/dpi.reg" | tr / '\\')"
  WINEPREFIX="$dir/prefix" wineserver -w
  PIXMILL_XVFB_SCREEN=1400x900x24 xvfb_start "$work"
  "$here/wine-run.sh" "$dir" "$work/程序/pixmill.exe" "$(printf 'Z:%s' "$pictures" | tr / '\\')" &
  wait_for_window "Pixmill V"
  sleep 2
  file="$out/screenshot-windows-${page[$locale]}-$dpi.png"
  DISPLAY=$PIXMILL_WINE_DISPLAY import -window root "$file"
  echo "screenshot-windows-locales: $file"
  wine_gui_stop "$dir"
done

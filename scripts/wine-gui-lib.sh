# Sourced by the scripts that show Windows programs under Wine: a private
# virtual X server, and a Wine prefix whose Chinese fonts are found and
# whose crashes end the program rather than wait in the debugger.
#   wine_gui_init DIR    prefix, locale and fonts in DIR (see wine-run.sh)
#   xvfb_start WORK      starts Xvfb; exports PIXMILL_WINE_DISPLAY
#   wine_gui_stop DIR    ends every program of the prefix, then the X server
# shellcheck shell=bash

wine_gui_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The window asks for the Chinese interface fonts of Windows by name; Wine
# maps them to WenQuanYi Micro Hei, which fontconfig finds among the
# system's fonts, and smooths glyphs as Windows does by default.
wine_gui_settings_reg() {
  local face
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in "Microsoft YaHei" "微软雅黑" "SimSun" "宋体" "NSimSun" "新宋体" "SimHei" "黑体"; do
    printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
  done
  printf '\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n'
  printf '"FontSmoothing"="2"\r\n"FontSmoothingType"=dword:00000002\r\n'
  printf '"FontSmoothingGamma"=dword:00000578\r\n"FontSmoothingOrientation"=dword:00000001\r\n'
  # A crash ends the program at once instead of waiting in the debugger.
  printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n'
  printf '"Debugger"=""\r\n"Auto"="0"\r\n'
}

wine_gui_init() {
  local dir=$1
  "$wine_gui_scripts/wine-run.sh" "$dir" --init
  [ -f "$dir/settings.done" ] && return 0
  # regedit reads version 5 files as UTF-16.
  { printf '\xff\xfe'; wine_gui_settings_reg | iconv -f UTF-8 -t UTF-16LE; } >"$dir/settings.reg"
  "$wine_gui_scripts/wine-run.sh" "$dir" regedit /S 'Z:'"$(echo "$dir/settings.reg" | tr / '\\')"
  WINEPREFIX="$dir/prefix" wineserver -w
  touch "$dir/settings.done"
}

xvfb_start() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 "${PIXMILL_XVFB_SCREEN:-800x480x24}" -nolisten tcp \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; return 1; }
  export PIXMILL_WINE_DISPLAY=":$(head -n1 "$work/display")"
}

wine_gui_stop() {
  local dir=$1
  WINEPREFIX="$dir/prefix" wineserver -k 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}

# Waits until the X server shows a window whose name contains $1.
wait_for_window() {
  local name=$1
  for _ in $(seq 300); do
    DISPLAY=$PIXMILL_WINE_DISPLAY xwininfo -root -tree 2>/dev/null | grep -qF "\"$name" && return 0
    sleep 0.1
  done
  echo "no window '$name' appeared" >&2
  return 1
}

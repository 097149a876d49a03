#!/usr/bin/env bash
# Runs a Windows program under Wine with everything Wine keeps inside DIR:
#   scripts/wine-run.sh DIR PROGRAM.exe [ARG...]
#   scripts/wine-run.sh DIR --serve    (a server that outlives short gaps
#                                       between programs run in parallel)
#   scripts/wine-run.sh DIR --init     (make the prefix and locale; run once
#                                       before programs run in parallel)
# The ANSI code page follows the locale, so the zh_CN.UTF-8 locale (made
# with localedef inside DIR, no root needed) gives code page 936, as on a
# Chinese Windows (PIXMILL_WINE_LOCALE names another one). Nothing is written
# to the user's home.
set -euo pipefail

dir=$(realpath -m "$1")
shift
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all HOME="$dir/home" XDG_CACHE_HOME="$dir/home/.cache" \
       XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
       LOCPATH="$dir/locale"
locale=${PIXMILL_WINE_LOCALE:-zh_CN.UTF-8}
# No Mono or Gecko download prompts, no menu entries for the desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Programs that show windows get a private X server (scripts/wine-gui-lib.sh).
if [ -n "${PIXMILL_WINE_DISPLAY:-}" ]; then export DISPLAY="$PIXMILL_WINE_DISPLAY"; fi

if [ "${1:-}" = --init ]; then
  mkdir -p "$HOME" "$LOCPATH"
  [ -d "$LOCPATH/zh_CN.UTF-8" ] || localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8" 2>/dev/null ||
    [ -d "$LOCPATH/zh_CN.UTF-8" ]
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    env LC_ALL="$locale" wineboot --init >/dev/null 2>&1
    wineserver -w  # the registry reaches the prefix when the server ends
  fi
  exit 0
fi
if [ "${1:-}" = --serve ]; then
  # One server for the programs a test run starts in parallel, kept for 30 s
  # after its last client: a server that ends just as the next program
  # connects resets that program ("recvmsg: connection reset by peer").
  wineserver -p30 2>/dev/null || true  # one may be running already
  exit 0
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: run '$0 $dir --init' first" >&2; exit 1; }
exec env LC_ALL="$locale" wine "$@"

#!/usr/bin/env bash
# Runs a Windows program that shows windows under Wine, on a private virtual
# X server, with the prefix in DIR (see wine-run.sh); its exit status is the
# program's. Programs of the same DIR must not run at the same time: the
# end of one ends every program of the prefix.
#   scripts/wine-gui.sh DIR PROGRAM.exe [ARG...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-gui-lib.sh
. "$here/wine-gui-lib.sh"

dir=$(realpath -m "$1")
shift
work=$(mktemp -d)
trap 'wine_gui_stop "$dir"; rm -rf "$work"' EXIT
wine_gui_init "$dir"
xvfb_start "$work"
status=0
"$here/wine-run.sh" "$dir" "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Each layer includes only what stands below it: platform and engine know no
# codec, codecs know no application, the window-free app core knows no window
# toolkit and no front end, and the front ends (the Qt window, the Win32
# window, the CLI) know none of each other. Prints every offending include
# and fails when there is one.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
status=0
forbid() {  # forbid LABEL PATTERN DIR...
  local label=$1 pattern=$2; shift 2
  local hits
  hits=$(grep -rnE "^\s*#\s*include\s*[<\"]($pattern)" "$@" --include='*.h' --include='*.cpp' || true)
  if [[ -n $hits ]]; then
    echo "$label:"; echo "$hits"; status=1
  fi
}
forbid "platform includes a higher layer" 'engine/|codecs/|app/|cli/|Q[A-Za-z]+' platform
forbid "engine core includes a higher layer" 'codecs/|app/|cli/|Q[A-Za-z]+' engine
forbid "codecs include the application" 'app/|cli/|Q[A-Za-z]+' codecs
forbid "the app core includes a window toolkit, a front end or the CLI" \
  'Q[A-Za-z]+|windows\.h|app/qt/|app/win32/|cli/' app/*.h app/*.cpp
# The front ends stand side by side: neither reaches into the other or the CLI.
forbid "the Qt window includes another front end" 'app/win32/|cli/|windows\.h' app/qt
forbid "the Win32 window includes another front end" 'app/qt/|cli/|Q[A-Za-z]+' app/win32
# pixmill-convert links only the convert core (formats, names, listings,
# scheduler); the window core's headers, as app/CMakeLists.txt lists them,
# are out of its reach and out of the convert core's own.
window_core=$(sed -n '/^add_library(pixmill_window_core/,/^)/p' app/CMakeLists.txt |
              grep -oE '[a-z_]+\.h' | sed 's/\.h$//' | paste -sd'|')
[[ -n $window_core ]] || { echo "no pixmill_window_core headers in app/CMakeLists.txt"; exit 1; }
convert_core=$(sed -n '/^add_library(pixmill_convert_core/,/^)/p' app/CMakeLists.txt |
               grep -oE '[a-z_]+\.cpp' | sed 's|^|app/|')
forbid "the CLI includes the window's job or a window" "app/(($window_core)\.h|qt/|win32/)|Q[A-Za-z]+" cli
forbid "the convert core includes the window's job" "app/(($window_core)\.h|qt/|win32/)" \
  $convert_core ${convert_core//.cpp/.h}
exit $status

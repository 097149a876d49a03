#!/usr/bin/env bash
# Each layer includes only what stands below it: platform and engine know no
# codec, codecs know no application, the window-free app core knows no window
# toolkit. Prints every offending include and fails when there is one.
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
forbid "the app core includes a window toolkit" 'Q[A-Za-z]+|windows\.h' app/*.h app/*.cpp
# pixmill-convert shares the core's formats, names, listings and scheduler,
# not the window's job interface.
forbid "the CLI includes the window's job" 'app/(batch_job|file_selection|qt/|win32/)' cli
exit $status

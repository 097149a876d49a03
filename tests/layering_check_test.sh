#!/usr/bin/env bash
# The layering check finds an include that crosses a layer or goes from one
# front end into another: each line below is put into a scratch copy of the
# tree on its own, and the check must fail on it and name the file.
#   tests/layering_check_test.sh SOURCE_DIR
set -euo pipefail
root=$(realpath "${1:-$(dirname "$0")/..}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/platform" "$root/engine" "$root/codecs" "$root/app" "$root/cli" "$scratch/"
mkdir -p "$scratch/tests" && cp "$root/tests/layering_check.sh" "$scratch/tests/"
bash "$scratch/tests/layering_check.sh" "$scratch" >/dev/null ||
  { echo "the tree as it is fails the check"; exit 1; }

# FILE|INCLUDE: a forbidden include and where it goes.
cases=(
  'app/batch_job.cpp|app/qt/skin.h'          # the window core reaching a front end
  'app/qt/display_name.cpp|app/win32/skin.h' # one front end into the other
  'app/win32/main_window.cpp|app/qt/skin.h'
  'app/run_options.cpp|cli/cli.h'            # the window core reaching the CLI
  'app/output_naming.cpp|app/run_options.h'  # the convert core reaching the window core
  'cli/cli.cpp|app/batch_job.h'
  'codecs/loader.cpp|app/output_formats.h'   # a codec reaching the application
  'engine/image.cpp|codecs/png.h'            # the engine reaching a codec
  'platform/path_text.cpp|engine/image.h'
)
failures=0
for entry in "${cases[@]}"; do
  file=${entry%%|*} include=${entry#*|}
  cp "$root/$file" "$scratch/$file"
  printf '#include "%s"\n' "$include" >> "$scratch/$file"
  if output=$(bash "$scratch/tests/layering_check.sh" "$scratch" 2>&1) || ! grep -q "$file" <<<"$output"; then
    echo "not caught: #include \"$include\" in $file"; failures=$((failures + 1))
  fi
  cp "$root/$file" "$scratch/$file"
done
[ $failures -eq 0 ] && echo "layering_check_test: ${#cases[@]} forbidden includes caught"
exit $((failures != 0))

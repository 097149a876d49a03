# Sourced by scripts that need a private virtual X display:
#   . scripts/xvfb.sh; xvfb_start WORK_DIR WIDTHxHEIGHTxDEPTH
# starts Xvfb on a free display, exports DISPLAY and sets XVFB_PID; the
# caller stops it with xvfb_stop.
xvfb_start() {
  local work=$1 screen=$2
  # Xvfb picks a free display itself and writes its number to the file.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
  return 0
}

# Sourced by scripts that need a private virtual X display:
#   . scripts/xvfb.sh; xvfb_start WORK_DIR WIDTHxHEIGHTxDEPTH
# starts Xvfb on a free display, exports DISPLAY and sets XVFB_PID; the
# caller stops it with xvfb_stop. xvfb_settle PID waits for a window that has
# just appeared to finish starting.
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

# Waits (at most 15 s) until the process has used no processor time for
# 0.3 s: a window on a loaded machine has then painted and listed the files
# of its command line, so a click reaches the window a user would see.
xvfb_settle() {
  local last="" now
  for _ in $(seq 50); do
    now=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || return 0
    [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.3
  done
}

#!/usr/bin/env bash
# The installed window, started from its installed path under Xvfb with a
# folder and a file on its command line, converts them into 保存文件 in the
# user's pictures folder, because the folder it was installed in cannot be
# written: as an ordinary user (the root-owned bin folder), and as root,
# whom permission bits do not stop (the bin folder mounted read-only in a
# mount namespace of its own).
#   tests/install/installed_window_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
scratch=$(mktemp -d)
chmod 755 "$scratch"
window_pid=""
. "$source_dir/scripts/xvfb.sh"
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  xvfb_stop
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "installed window: $*" >&2; exit 1; }

root="$scratch/root"
DESTDIR="$root" cmake --install "$build_dir" --prefix /usr/local >/dev/null
bin="$root/usr/local/bin"

# Sources: a folder of two photos and one more file, readable by anyone.
mkdir -p "$scratch/photos" "$scratch/stub"
for name in photos/a.jpg photos/b.jpg one.jpg; do
  cp "$source_dir/tests/install/photo-32x24.jpg" "$scratch/$name"
done
chmod -R a+rX "$scratch/photos" "$scratch/one.jpg"
# The file browser the window opens at the end of a run, as a stub that
# notes the folder.
cat >"$scratch/stub/xdg-open" <<'STUB'
#!/bin/sh
printf '%s\n' "$1" >"$HOME/opened"
STUB
chmod 755 "$scratch/stub/xdg-open"

xvfb_start "$scratch" 800x600x24

# run_window NAME [COMMAND PREFIX...]: starts the window through the prefix
# in a fresh home whose pictures folder is ~/图片, presses 格式转换, and
# checks where the outputs went.
run_window() {
  local name=$1
  shift
  local home="$scratch/home-$name"
  mkdir -p "$home/.config" "$home/图片"  # xdg-user-dirs makes the folders it names
  printf 'XDG_PICTURES_DIR="$HOME/图片"\n' >"$home/.config/user-dirs.dirs"
  chown -R "$(stat -c %u:%g "$scratch/$run_as_owner")" "$home"
  env -i HOME="$home" PATH="$scratch/stub:/usr/bin:/bin" DISPLAY="$DISPLAY" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=xcb "$@" "$bin/pixmill" "$scratch/photos" "$scratch/one.jpg" \
    >"$scratch/$name.log" 2>&1 &
  window_pid=$!
  local wid=""
  for _ in $(seq 200); do
    wid=$(xdotool search --name '^Pixmill V' 2>/dev/null | head -n1) && [ -n "$wid" ] && break
    kill -0 "$window_pid" 2>/dev/null || fail "$name: the window ended: $(cat "$scratch/$name.log")"
    sleep 0.1
  done
  [ -n "$wid" ] || fail "$name: no window"
  xvfb_settle "$window_pid"  # the first paint and the command-line files
  # 格式转换: the panel at (16, 32), the button at (514, 312) in it, 98 x 24.
  xdotool mousemove --window "$wid" 579 356 click 1
  local out="$home/图片/保存文件"
  for _ in $(seq 300); do
    [ -s "$home/opened" ] && break
    sleep 0.1
  done
  [ -s "$home/opened" ] || fail "$name: the run did not end: $(cat "$scratch/$name.log")"
  [ "$(cat "$home/opened")" = "$out/" ] || fail "$name: opened '$(cat "$home/opened")', not $out/"
  local got
  got=$(cd "$out" && ls)
  [ "$got" = "$(printf 'a.Jpg\nb.Jpg\none.Jpg')" ] || fail "$name: outputs in $out: $got"
  for f in a b one; do
    [ "$(identify -format '%m %wx%h' "$out/$f.Jpg")" = "JPEG 32x24" ] || fail "$name: $f.Jpg"
  done
  [ ! -e "$bin/保存文件" ] || fail "$name: wrote beside the program"
  kill "$window_pid"
  wait "$window_pid" 2>/dev/null || true
  window_pid=""
  echo "installed window ($name): wrote into ~/图片/保存文件"
}

if [ "$(id -u)" -eq 0 ]; then
  nobody=$(id -u nobody)
  run_as_owner=photos
  chown "$nobody:$(id -g nobody)" "$scratch/photos"
  run_window user setpriv --reuid="$nobody" --regid="$(id -g nobody)" --clear-groups
  run_as_owner=.
  run_window root unshare --mount --propagation private \
    sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$bin"
else
  # An ordinary user: the bin folder without write permission, as it is
  # under /usr/local.
  run_as_owner=.
  chmod 555 "$bin"
  run_window user
  chmod 755 "$bin"
  echo "installed window: the root case needs root (skipped)"
fi

#!/usr/bin/env bash
# Installs a Pixmill .deb into a fresh Debian 12 chroot and checks that it
# works there: its dependencies come through apt-get -f install, the installed
# pixmill-convert converts a picture and the menu entry is in place.
#   scripts/deb-chroot-check.sh PACKAGE.deb SCRATCH_DIR
# Needs root and debootstrap. The chroot is made once under SCRATCH_DIR/base
# and copied for every check, so each check starts from a fresh system. The
# mirror is the one this machine's apt already uses.
set -euo pipefail

deb=$(realpath "${1:?usage: deb-chroot-check.sh PACKAGE.deb SCRATCH_DIR}")
scratch=$(realpath -m "${2:?usage: deb-chroot-check.sh PACKAGE.deb SCRATCH_DIR}")
suite=bookworm
[ "$(id -u)" -eq 0 ] || { echo "deb-chroot-check: needs root" >&2; exit 1; }

# The first mirror in apt's own sources that serves the release itself (not
# its security archive), from deb822 .sources files or one-line lists.
apt_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk -v suite="$suite" '
      function stanza_end() { if (uri != "" && ok) print uri; uri = ""; ok = 0 }
      /^[[:space:]]*$/ { stanza_end(); next }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
      END { stanza_end() }' "$f"
  done
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk -v suite="$suite" '$1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $(i + 1) == suite) { print $i; break } }'
}
mirror=$(apt_mirror | awk 'NR == 1')
[ -n "$mirror" ] || { echo "deb-chroot-check: no $suite mirror in apt's sources" >&2; exit 1; }

base="$scratch/base"
if [ ! -x "$base/bin/sh" ]; then
  echo "deb-chroot-check: debootstrap $suite from $mirror into $base"
  rm -rf "$base"
  mkdir -p "$scratch"
  debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -n 20 "$scratch/debootstrap.log" >&2; exit 1; }
fi

root="$scratch/check"
rm -rf "$root"
cp -a "$base" "$root"
cleanup() {
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/pixmill.deb"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

echo "deb-chroot-check: dpkg -i (dependencies missing on purpose)"
in_root dpkg -i /tmp/pixmill.deb || true
in_root apt-get update -qq
in_root apt-get -f install -y -qq --no-install-recommends >/dev/null
in_root dpkg -s pixmill | sed -n '/^Status/p;/^Version/p;/^Depends/p'

# A small baseline JPEG from the tests.
cp "$(dirname "$0")/../tests/install/photo-32x24.jpg" "$root/tmp/pic.jpg"
in_root pixmill-convert --version
in_root pixmill-convert -f png -o /tmp/out /tmp/pic.jpg
head -c 8 "$root/tmp/out/pic.Png" | od -An -c | grep -q 'P   N   G' ||
  { echo "deb-chroot-check: no PNG written" >&2; exit 1; }
desktop=$(in_root sh -c 'ls /usr/share/applications/*.desktop')
echo "deb-chroot-check: menu entry $desktop"
in_root sh -c "grep -E '^(Name|Exec|Icon)=' $desktop"
in_root sh -c 'ls /usr/share/icons/hicolor/*/apps/ /usr/share/man/man1/' >/dev/null
# The window finds every library it needs and keeps running (offscreen: the
# chroot has no display) until timeout ends it.
! in_root ldd /usr/bin/pixmill | grep 'not found'
status=0
in_root timeout 5 env QT_QPA_PLATFORM=offscreen pixmill >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "deb-chroot-check: the window ended with $status" >&2; exit 1; }
echo "deb-chroot-check: the window runs"
echo "deb-chroot-check: ok"

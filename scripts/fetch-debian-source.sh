#!/usr/bin/env bash
# Fetches Debian source packages through apt and unpacks them with their
# patches applied:
#   scripts/fetch-debian-source.sh DIR PACKAGE...
# Each PACKAGE ends up in DIR/PACKAGE (left alone when it is already there);
# the script prints one unpacked folder per line. apt reads a private deb-src
# list made at run time from the machine's own apt sources, and keeps its
# lists and downloads under DIR/apt: the system's apt state is not touched.
# When the newest version's files cannot be fetched (a security release whose
# source is gone), older versions are tried.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 DIR PACKAGE..." >&2; exit 2; }
src=$(realpath -m "$1")
shift
apt_dir="$src/apt"

# The machine's deb entries, turned into deb-src entries, in a list of our own.
write_source_list() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : > "$apt_dir/sources.list"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >> "$apt_dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*$/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  return 0
}

apt_private() {
  "$@" -o Dir::Etc::SourceList="$apt_dir/sources.list" \
       -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
       -o Dir::State::Lists="$apt_dir/lists" \
       -o Dir::Cache="$apt_dir/cache" \
       -o APT::Sandbox::User="$(id -un)"
}

apt_ready=false
prepare_apt() {
  $apt_ready && return
  command -v dpkg-source >/dev/null || { echo "fetch-debian-source: dpkg-source missing (dpkg-dev)" >&2; exit 1; }
  write_source_list
  apt_private apt-get update -qq
  apt_ready=true
}

fetch_one() {
  local pkg=$1 out="$src/$1"
  if [ ! -d "$out" ]; then
    prepare_apt
    local work="$src/.fetch-$pkg" version fetched=false
    rm -rf "$work" && mkdir -p "$work"
    for version in $(apt_private apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -urV); do
      if (cd "$work" && apt_private apt-get source -qq --download-only "$pkg=$version" >/dev/null 2>&1); then
        fetched=true
        break
      fi
      echo "fetch-debian-source: $pkg $version not available, trying an older version" >&2
    done
    $fetched || { echo "fetch-debian-source: no source for $pkg" >&2; exit 1; }
    (cd "$work" && dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)
    mv "$work/unpacked" "$out"
    rm -rf "$work"
  fi
  echo "$out"
}

mkdir -p "$src"
for pkg in "$@"; do fetch_one "$pkg"; done

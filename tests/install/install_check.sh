#!/usr/bin/env bash
# `make install DESTDIR=...` into a scratch folder installs exactly the
# expected files under /usr/local, and with PREFIX=/opt/pixmill under that;
# the desktop entry and the metadata pass their validators;
# both manual pages render without a warning; the installed files carry one
# version; the installed pixmill-convert converts a picture.
#   tests/install/install_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=/usr/local
root="$scratch/root"
fail() { echo "install check: $*" >&2; exit 1; }

# make_install DESTDIR [VARIABLE=VALUE...]
make_install() {
  local destdir=$1
  shift
  make -s --no-print-directory -C "$source_dir" install BUILD="$build_dir" DESTDIR="$destdir" "$@" \
    >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; fail "make install $* failed"; }
}
make_install "$root"  # the default PREFIX

id=io.github.pixmill.Pixmill
expected=$(
  printf '%s\n' bin/pixmill bin/pixmill-convert \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/man/man1/pixmill.1.gz share/man/man1/pixmill-convert.1.gz share/man/zh_CN/man1/pixmill.1.gz \
    share/doc/pixmill/copyright share/doc/pixmill/changelog.gz
  for size in 16 24 32 48 64 128 256; do echo "share/icons/hicolor/${size}x$size/apps/$id.png"; done
)
# check_tree ROOT PREFIX: exactly the expected files below ROOT/PREFIX.
check_tree() {
  local actual
  actual=$(cd "$1" && find . ! -type d | sed 's|^\./||')
  diff <(sort <<<"$expected" | sed "s|^|${2#/}/|") <(sort <<<"$actual") ||
    fail "the files installed into $2 differ from the expected list (- expected, + installed)"
}
check_tree "$root" "$prefix"
make_install "$scratch/elsewhere" PREFIX=/opt/pixmill
check_tree "$scratch/elsewhere" /opt/pixmill
inst="$root$prefix"

desktop-file-validate "$inst/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --strict "$inst/share/metainfo/$id.metainfo.xml" >"$scratch/as.log" 2>&1 ||
  { cat "$scratch/as.log" >&2; fail "metainfo"; }

for size in 16 24 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "$inst/share/icons/hicolor/${size}x$size/apps/$id.png")
  [ "$got" = "${size}x$size" ] || fail "the ${size}x$size icon is $got"
done

for page in pixmill pixmill-convert; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$inst/share/man/man1/$page.1.gz" 2>"$scratch/man.log")
  [ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log" >&2; fail "$page(1) renders with warnings"; }
  grep -q 'EXIT STATUS' <<<"$text" || fail "$page(1) has no EXIT STATUS"
  grep -q 'OUTPUT FOLDER' <<<"$text" || fail "$page(1) has no OUTPUT FOLDER"
done
# The window's page in Chinese: the same sections, in Chinese.
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$inst/share/man/zh_CN/man1/pixmill.1.gz" 2>"$scratch/man.log")
[ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log" >&2; fail "zh_CN pixmill(1) renders with warnings"; }
for section in 退出状态 输出文件夹 语言; do
  grep -q "^$section" <<<"$text" || fail "zh_CN pixmill(1) has no $section"
done

# One version: the program, the metadata's release and the manual pages.
version=$("$inst/bin/pixmill-convert" --version | sed 's/^pixmill-convert //')
grep -q "<release version=\"$version\"" "$inst/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo release is not $version"
for page in man1/pixmill man1/pixmill-convert zh_CN/man1/pixmill; do
  zcat "$inst/share/man/$page.1.gz" | head -n1 | grep -q "\"Pixmill $version\"" ||
    fail "$page(1) is not for version $version"
done
zcat "$inst/share/doc/pixmill/changelog.gz" | head -n1 | grep -q "^pixmill ($version)" ||
  fail "the changelog's newest entry is not $version"

# The installed program converts, from a folder that is not the build's.
cp "$source_dir/tests/install/photo-32x24.jpg" "$scratch/photo.jpg"
(cd "$scratch" && "$inst/bin/pixmill-convert" -f png -o out photo.jpg) >"$scratch/convert.log" ||
  fail "the installed pixmill-convert failed: $(cat "$scratch/convert.log")"
[ "$(cat "$scratch/convert.log")" = "Converted photo.jpg out/photo.Png" ] || fail "status line: $(cat "$scratch/convert.log")"
[ "$(identify -format '%m %wx%h' "$scratch/out/photo.Png")" = "PNG 32x24" ] || fail "no 32x24 PNG written"
echo "install check: ok"

#!/usr/bin/env bash
# Installs the Debian packages a group of tasks needs, when any is missing.
#   scripts/install-deps.sh build|test|bench|windows|package ...
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev libstb-dev libdeflate-dev
            qt6-base-dev qt6-translations-l10n libgl-dev libgtest-dev fonts-wqy-microhei xdg-utils
            liblcms2-dev libexif-dev libgif-dev
            # HEIF/AVIF (libheif with libde265 and dav1d), WebP, JPEG XL readers and writers
            libheif-dev libdav1d-dev libwebp-dev libjxl-dev
            # the AVIF writer: libavif over libaom
            libavif-dev libaom-dev)
test_pkgs=(clang libclang-rt-14-dev xvfb xauth x11-utils python3 python3-pil imagemagick netpbm
           libjpeg-turbo-progs dpkg-dev desktop-file-utils appstream man-db xdotool parallel
           libimage-exiftool-perl libtiff-tools liblcms2-utils icc-profiles-free
           python3-numpy python3-tifffile
           # the order of the syncs and renames that publish an output
           strace
           # the libraries' own encoders and decoders, for the HEIF, AVIF,
           # WebP and JPEG XL fixtures (tests/fixtures/modern/)
           libheif-examples libavif-bin webp libjxl-tools)
package_pkgs=(dpkg-dev file lintian nsis)
bench_pkgs=(libjpeg-turbo-progs imagemagick python3 python3-pil time libvips-tools graphicsmagick)
# The Windows build (mingw-w64, codec libraries from Debian's sources, with
# nasm for libjpeg-turbo's SIMD) and its tests under Wine in a zh_CN locale.
windows_pkgs=(cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev googletest libstb-dev
              # libexif's Debian source has no generated configure script
              autoconf automake libtool autopoint gettext
              meson ninja-build  # dav1d builds with meson
              wine wine64 locales
              # the end-to-end table's sources (Pillow); the window: its images drawn at build time, its tests and
              # screenshots on a virtual X server with real clicks and the
              # Chinese font Wine finds through fontconfig
              python3 python3-pil xvfb x11-utils xdotool imagemagick fonts-wqy-microhei
              nsis)  # the installer beside the zip, and its test under Wine

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test) wanted+=("${build_pkgs[@]}" "${test_pkgs[@]}" "${windows_pkgs[@]}") ;;
    bench) wanted+=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
    windows) wanted+=("${windows_pkgs[@]}") ;;
    package) wanted+=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# De-duplicate while keeping the order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

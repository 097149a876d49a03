#!/usr/bin/env bash
# Cross-builds the codec libraries for 64-bit Windows as static archives:
#   scripts/build-windows-deps.sh DIR
# libjpeg-turbo (jpeg62 API, SIMD on), libpng, libtiff (JPEG and Deflate on,
# no other outside library), Little CMS, libexif, giflib and libdeflate (the
# PNG writer's compressor) from their Debian source packages, over the zlib of
# Debian's mingw-w64 package. DIR/prefix then holds include/ and lib/;
# a library already there is not built again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=$(realpath -m "$1")
prefix="$dir/prefix"
jobs=${JOBS:-$(nproc)}
toolchain="$here/../cmake/mingw-w64-x86_64.cmake"
mingw_root=/usr/x86_64-w64-mingw32

log() { echo "build-windows-deps: $*" >&2; }
# shellcheck source=scripts/giflib-static.sh
. "$here/giflib-static.sh"

source_of() { "$here/fetch-debian-source.sh" "$dir/src" "$1" | tail -n 1; }

# Configures, builds and installs one library; its log stays in its build
# folder and is shown when a step fails.
cmake_build() {
  local name=$1 source=$2
  shift 2
  local build="$dir/build/$name"
  mkdir -p "$build"
  if ! { cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DPIXMILL_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" "$@" &&
         cmake --build "$build" -j "$jobs" && cmake --install "$build"; } >"$build/log.txt" 2>&1; then
    tail -n 40 "$build/log.txt" >&2
    log "$name failed; the whole log is $build/log.txt"
    exit 1
  fi
}

build_jpeg() {
  [ -f "$prefix/lib/libjpeg.a" ] && return
  log "libjpeg-turbo"
  # REQUIRE_SIMD: without nasm the build would quietly fall back to plain C.
  cmake_build libjpeg-turbo "$(source_of libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_JPEG7=OFF -DWITH_JPEG8=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
}

build_png() {
  [ -f "$prefix/lib/libpng16.a" ] && return
  log "libpng"
  cmake_build libpng "$(source_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a"
}

build_tiff() {
  [ -f "$prefix/lib/libtiff.a" ] && return
  log "libtiff"
  # The schemes built into libtiff stay on; of the outside libraries only
  # zlib (Deflate, PixarLog) and libjpeg (JPEG, old-style JPEG) are used.
  cmake_build tiff "$(source_of tiff)" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF \
    -DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a" \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a"
}

# Configures, builds and installs one autotools library as a static archive.
autotools_build() {
  local name=$1 source=$2
  shift 2
  local build="$dir/build/$name"
  mkdir -p "$build"
  if ! { (cd "$build" && "$source/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
            --libdir="$prefix/lib" --enable-static --disable-shared "$@" \
            CC=x86_64-w64-mingw32-gcc-posix CFLAGS=-O2) &&
         make -C "$build" -j "$jobs" && make -C "$build" install; } >"$build/log.txt" 2>&1; then
    tail -n 40 "$build/log.txt" >&2
    log "$name failed; the whole log is $build/log.txt"
    exit 1
  fi
}

build_gif() {
  [ -f "$prefix/lib/libgif.a" ] && return
  log "giflib"
  local build="$dir/build/giflib"
  mkdir -p "$build"
  if ! gif_static_library "$(source_of giflib)" "$build" x86_64-w64-mingw32-gcc-posix \
         x86_64-w64-mingw32-ar >"$build/log.txt" 2>&1; then
    tail -n 40 "$build/log.txt" >&2
    log "giflib failed; the whole log is $build/log.txt"
    exit 1
  fi
}

build_lcms() {
  [ -f "$prefix/lib/liblcms2.a" ] && return
  log "lcms2"
  # Only the library: its tools would want libjpeg and libtiff of their own.
  autotools_build lcms2 "$(source_of lcms2)" --without-jpeg --without-tiff --without-zlib
}

build_exif() {
  [ -f "$prefix/lib/libexif.a" ] && return
  log "libexif"
  local source
  source=$(source_of libexif)
  # Debian's source carries no generated configure script.
  [ -x "$source/configure" ] || (cd "$source" && autoreconf -fi) >"$dir/libexif-autoreconf.txt" 2>&1
  autotools_build libexif "$source" --disable-nls --disable-docs
}

# libdeflate 1.14 builds with its own Makefile, which knows a Windows
# compiler by its name and then calls the static library libdeflatestatic.lib;
# it is installed as libdeflate.a beside its header.
build_deflate() {
  [ -f "$prefix/lib/libdeflate.a" ] && return
  log "libdeflate"
  local source build="$dir/build/libdeflate"
  source=$(source_of libdeflate)
  rm -rf "$build" && mkdir -p "$build" && cp -a "$source/." "$build/"
  if ! make -C "$build" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
         libdeflatestatic.lib >"$build/log.txt" 2>&1; then
    tail -n 40 "$build/log.txt" >&2
    log "libdeflate failed; the whole log is $build/log.txt"
    exit 1
  fi
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$build/libdeflate.h" "$prefix/include/"
  cp "$build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
}

[ -f "$mingw_root/lib/libz.a" ] || { log "no mingw-w64 zlib (libz-mingw-w64-dev)"; exit 1; }
mkdir -p "$prefix"
build_jpeg
build_png
build_tiff
build_lcms
build_exif
build_gif
build_deflate
log "libraries in $prefix/lib"

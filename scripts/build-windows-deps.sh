#!/usr/bin/env bash
# Cross-builds the codec libraries for 64-bit Windows as static archives:
#   scripts/build-windows-deps.sh DIR
# libjpeg-turbo (jpeg62 API, SIMD on), libpng, libtiff (JPEG and Deflate on,
# no other outside library), Little CMS, libexif, giflib and libdeflate (the
# PNG writer's compressor) from their Debian source packages, over the zlib of
# Debian's mingw-w64 package; then for today's formats libwebp (with its
# mux library, for the metadata chunks it writes), libde265 and dav1d (SIMD
# on) under libheif, libjxl over highway, brotli and Little CMS, and libavif
# over libaom's AV1 encoder. DIR/prefix then holds include/, lib/ and lib/pkgconfig/; a library
# already there is not built again. Each library's build time is printed.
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

build_webp() {
  [ -f "$prefix/lib/libwebpmux.a" ] && return
  log "libwebp"
  cmake_build libwebp "$(source_of libwebp)" -DBUILD_SHARED_LIBS=OFF -DWEBP_ENABLE_SIMD=ON \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_LIBWEBPMUX=ON \
    -DWEBP_BUILD_EXTRAS=OFF
}

build_de265() {
  [ -f "$prefix/lib/libde265.a" ] && return
  log "libde265"
  # The SSE code stays on; the sample programs need SDL and are left out.
  cmake_build libde265 "$(source_of libde265)" -DBUILD_SHARED_LIBS=OFF -DDISABLE_SSE=OFF \
    -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
  # The static library's users must not expect its functions in a DLL.
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DLIBDE265_STATIC_BUILD/' "$prefix/lib/pkgconfig/libde265.pc"
}

# dav1d builds with meson: a cross file for the same mingw-w64 compilers,
# and nasm for its assembly.
build_dav1d() {
  [ -f "$prefix/lib/libdav1d.a" ] && return
  log "dav1d"
  local build="$dir/build/dav1d" cross="$dir/build/mingw-w64.meson"
  mkdir -p "$build"
  cat > "$cross" <<CROSS
[binaries]
c = 'x86_64-w64-mingw32-gcc-posix'
cpp = 'x86_64-w64-mingw32-g++-posix'
ar = 'x86_64-w64-mingw32-ar'
strip = 'x86_64-w64-mingw32-strip'
windres = 'x86_64-w64-mingw32-windres'
nasm = 'nasm'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  local source
  source=$(source_of dav1d)
  if ! { meson setup "$build/tree" "$source" --cross-file "$cross" --prefix "$prefix" \
           --libdir lib --buildtype release --default-library static -Denable_asm=true \
           -Denable_tools=false -Denable_examples=false -Denable_tests=false -Denable_docs=false &&
         ninja -C "$build/tree" -j "$jobs" && ninja -C "$build/tree" install; } >"$build/log.txt" 2>&1; then
    tail -n 40 "$build/log.txt" >&2
    log "dav1d failed; the whole log is $build/log.txt"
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

build_heif() {
  [ -f "$prefix/lib/libheif.a" ] && return
  log "libheif"
  # Decoders only, linked in: libde265 for HEVC, dav1d for AV1.
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake_build libheif "$(source_of libheif)" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF \
    -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
    -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF \
    -DWITH_RAV1E=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON \
    -DCMAKE_C_FLAGS=-DLIBDE265_STATIC_BUILD -DCMAKE_CXX_FLAGS=-DLIBDE265_STATIC_BUILD
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DLIBHEIF_STATIC_BUILD/' "$prefix/lib/pkgconfig/libheif.pc"
}

build_brotli() {
  [ -f "$prefix/lib/libbrotlidec.a" ] && return
  log "brotli"
  cmake_build brotli "$(source_of brotli)" -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON
  # Brotli 1.0 builds its DLLs as well and names the archives *-static; its
  # .pc files name the plain ones, which must be the archives.
  local lib
  for lib in brotlicommon brotlidec brotlienc; do
    mv "$prefix/lib/lib$lib-static.a" "$prefix/lib/lib$lib.a"
    rm -f "$prefix/lib/lib$lib.dll.a" "$prefix/bin/lib$lib.dll"
  done
}

build_highway() {
  [ -f "$prefix/lib/libhwy.a" ] && return
  log "highway"
  cmake_build highway "$(source_of highway)" -DBUILD_SHARED_LIBS=OFF -DHWY_ENABLE_TESTS=OFF \
    -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF -DBUILD_TESTING=OFF
}

# The whole of libjxl, decoder and encoder (the JPEG XL writer).
build_jxl() {
  [ -f "$prefix/lib/pkgconfig/libjxl.pc" ] && grep -q encoder "$dir/build/libjxl/targets.txt" 2>/dev/null &&
    return
  log "libjxl"
  local build="$dir/build/libjxl" source
  source=$(source_of jpeg-xl)
  mkdir -p "$build"
  if ! { PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake -S "$source" -B "$build" \
           -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPIXMILL_WINDOWS_PREFIX="$prefix" \
           -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
           -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
           -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DJPEGXL_ENABLE_TOOLS=OFF \
           -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF \
           -DJPEGXL_ENABLE_FUZZERS=OFF \
           -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_SJPEG=OFF \
           -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_VIEWERS=OFF \
           -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_LIBPNG=OFF \
           -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON \
           -DJPEGXL_FORCE_SYSTEM_LCMS2=ON &&
         cmake --build "$build" -j "$jobs" --target jxl-static jxl_threads-static; } \
       >"$build/log.txt" 2>&1; then
    tail -n 40 "$build/log.txt" >&2
    log "libjxl failed; the whole log is $build/log.txt"
    exit 1
  fi
  mkdir -p "$prefix/include/jxl" "$prefix/lib/pkgconfig"
  cp "$source"/lib/include/jxl/*.h "$build"/lib/include/jxl/*.h "$prefix/include/jxl/"
  cp "$build/lib/libjxl_threads.a" "$prefix/lib/"
  cp "$build/lib/libjxl.pc" "$build/lib/libjxl_threads.pc" "$prefix/lib/pkgconfig/"
  cp "$build/lib/libjxl.a" "$prefix/lib/libjxl.a"
  echo "decoder encoder" > "$build/targets.txt"
}

# libaom as an AV1 encoder only (dav1d decodes), with its SIMD through nasm.
build_aom() {
  [ -f "$prefix/lib/libaom.a" ] && return
  log "libaom (encoder)"
  cmake_build aom "$(source_of aom)" -DBUILD_SHARED_LIBS=OFF -DCONFIG_AV1_DECODER=0 \
    -DENABLE_TESTS=0 -DENABLE_TOOLS=0 -DENABLE_EXAMPLES=0 -DENABLE_DOCS=0 -DENABLE_NASM=1 \
    -DCONFIG_RUNTIME_CPU_DETECT=1 -DAOM_TARGET_CPU=x86_64 -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
    -DENABLE_TESTDATA=0 -DCONFIG_PIC=1
}

# libavif over libaom, writing only (libheif reads AVIF).
build_avif() {
  [ -f "$prefix/lib/libavif.a" ] && return
  log "libavif"
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake_build libavif "$(source_of libavif)" \
    -DBUILD_SHARED_LIBS=OFF -DAVIF_CODEC_AOM=ON -DAVIF_CODEC_AOM_DECODE=OFF -DAVIF_CODEC_DAV1D=OFF -DAVIF_BUILD_APPS=OFF \
    -DAVIF_BUILD_TESTS=OFF -DAVIF_LOCAL_LIBYUV=OFF -DAVIF_BUILD_EXAMPLES=OFF
  # Its .pc file names no library under it, which a static link needs.
  grep -q '^Requires.private:' "$prefix/lib/pkgconfig/libavif.pc" ||
    echo 'Requires.private: aom' >> "$prefix/lib/pkgconfig/libavif.pc"
}

# Runs one build step and says how long it took (nothing when skipped).
timed() {
  local start=$SECONDS
  "$@"
  [ $((SECONDS - start)) -gt 1 ] && log "$1: $((SECONDS - start)) s"
  return 0
}

[ -f "$mingw_root/lib/libz.a" ] || { log "no mingw-w64 zlib (libz-mingw-w64-dev)"; exit 1; }
mkdir -p "$prefix"
timed build_jpeg
timed build_png
timed build_tiff
timed build_lcms
timed build_exif
timed build_gif
timed build_deflate
timed build_webp
timed build_de265
timed build_dav1d
timed build_heif
timed build_brotli
timed build_highway
timed build_jxl
timed build_aom
timed build_avif
log "libraries in $prefix/lib"

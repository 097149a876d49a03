#!/usr/bin/env bash
# Builds zlib, libdeflate, libjpeg-turbo, libpng, libtiff, giflib, libexif and
# lcms2, and for today's formats libwebp (with its encoder and mux), libde265,
# dav1d, libheif, brotli, highway, libjxl (decoder and encoder), and libavif
# over libaom's AV1 encoder, from their Debian source packages with clang,
# AddressSanitizer, UBSan and libFuzzer's coverage instrumentation, as static
# libraries, so a fuzz campaign sees inside them.
#   scripts/build-fuzz-deps.sh DIR
# DIR/prefix then holds include/ and lib/; a library already there is not
# built again. scripts/fetch-debian-source.sh brings the sources.
set -euo pipefail

dir=$(realpath -m "$1")
prefix="$dir/prefix"
src="$dir/src"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/giflib-static.sh
. "$here/giflib-static.sh"
jobs=${JOBS:-$(nproc)}

export CC=clang CXX=clang++
# OSS-Fuzz's choice of UndefinedBehaviorSanitizer checks for C libraries: all
# of them stop the run. Left out, as there: unsigned wrap-around, which these
# libraries use on purpose (hashes, checksums), and alignment, as libtiff's
# LZW decoder reads whole unaligned words where the machine allows it.
ubsan=array-bounds,bool,builtin,enum,float-divide-by-zero,integer-divide-by-zero,null,object-size
ubsan=$ubsan,return,returns-nonnull-attribute,shift,signed-integer-overflow,unreachable,vla-bound
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,$ubsan -fno-sanitize-recover=all"
export CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fsanitize=address,$ubsan"

# Source package $1, unpacked with its patches under $src.
fetch_source() { "$here/fetch-debian-source.sh" "$src" "$1" | tail -n 1; }

cmake_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

build_zlib() {
  [ -f "$prefix/lib/libz.a" ] && return
  local s
  s=$(fetch_source zlib)
  (cd "$s" && ./configure --static --prefix="$prefix" >/dev/null && make -j "$jobs" libz.a >/dev/null &&
   make install >/dev/null)
}

# libdeflate builds with its own Makefile, which adds its flags to ours.
build_deflate() {
  [ -f "$prefix/lib/libdeflate.a" ] && return
  local s build="$dir/build/libdeflate"
  s=$(fetch_source libdeflate)
  rm -rf "$build" && mkdir -p "$build" && cp -a "$s/." "$build/"
  make -C "$build" -j "$jobs" CC="$CC" CFLAGS="$CFLAGS" libdeflate.a >/dev/null
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$build/libdeflate.h" "$prefix/include/"
  cp "$build/libdeflate.a" "$prefix/lib/"
}

build_jpeg() {
  [ -f "$prefix/lib/libjpeg.a" ] && return
  local s
  s=$(fetch_source libjpeg-turbo)
  cmake_build "$s" "$dir/build/libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF  # SIMD assembly is not instrumented; the C paths are
}

build_png() {
  [ -f "$prefix/lib/libpng16.a" ] && return
  local s
  s=$(fetch_source libpng1.6)
  cmake_build "$s" "$dir/build/libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF
}

build_tiff() {
  [ -f "$prefix/lib/libtiff.a" ] && return
  local s
  s=$(fetch_source tiff)
  # Only the codecs whose libraries are built here; the rest stay out.
  # libdeflate decodes Deflate strips, as in Debian's own build.
  cmake_build "$s" "$dir/build/tiff" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=ON -Dpixarlog=ON \
    -DDeflate_INCLUDE_DIR="$prefix/include" -DDeflate_LIBRARY_RELEASE="$prefix/lib/libdeflate.a"
}

build_gif() {
  [ -f "$prefix/lib/libgif.a" ] && return
  local s
  s=$(fetch_source giflib)
  gif_static_library "$s" "$dir/build/giflib" clang
}

build_exif() {
  [ -f "$prefix/lib/libexif.a" ] && return
  local s
  s=$(fetch_source libexif)
  # Debian's source carries no generated configure script.
  [ -x "$s/configure" ] || (cd "$s" && autoreconf -fi >/dev/null 2>&1)
  mkdir -p "$dir/build/libexif"
  (cd "$dir/build/libexif" && "$s/configure" --prefix="$prefix" --libdir="$prefix/lib" \
     --enable-static --disable-shared --disable-nls --disable-docs >/dev/null &&
   make -j "$jobs" -C libexif >/dev/null && make -C libexif install >/dev/null)
}

# The whole of libwebp, encoder and mux too (the WebP writer).
build_webp() {
  [ -f "$prefix/lib/libwebpmux.a" ] && return
  local s
  s=$(fetch_source libwebp)
  # Its SIMD code is C with intrinsics, instrumented like the rest (turning
  # it off builds with -mno-sse2, which clang refuses for this code).
  cmake_build "$s" "$dir/build/libwebp" -DBUILD_SHARED_LIBS=OFF -DWEBP_ENABLE_SIMD=ON \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_LIBWEBPMUX=ON \
    -DWEBP_BUILD_EXTRAS=OFF
}

build_de265() {
  [ -f "$prefix/lib/libde265.a" ] && return
  local s
  s=$(fetch_source libde265)
  # Its residual decoder shifts past 31 bits and overflows an int on corrupt
  # streams (slice.cc, coeff_abs_level_remaining), a known libde265 fault
  # that would stop every run at once; those two checks are left out for
  # this library only.
  local keep="-fno-sanitize=shift,signed-integer-overflow"
  CFLAGS="$CFLAGS $keep" CXXFLAGS="$CXXFLAGS $keep" \
  cmake_build "$s" "$dir/build/libde265" -DBUILD_SHARED_LIBS=OFF -DDISABLE_SSE=ON \
    -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
}

build_dav1d() {
  [ -f "$prefix/lib/libdav1d.a" ] && return
  local s
  s=$(fetch_source dav1d)
  meson setup "$dir/build/dav1d" "$s" --prefix "$prefix" --libdir lib --buildtype plain \
    --default-library static -Denable_asm=false -Denable_tools=false -Denable_examples=false \
    -Denable_tests=false -Denable_docs=false -Db_lundef=false >/dev/null
  ninja -C "$dir/build/dav1d" -j "$jobs" install >/dev/null
}

build_heif() {
  [ -f "$prefix/lib/libheif.a" ] && return
  local s
  s=$(fetch_source libheif)
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake_build "$s" "$dir/build/libheif" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF \
    -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
    -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF \
    -DWITH_RAV1E=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON
}

build_brotli() {
  [ -f "$prefix/lib/libbrotlidec.a" ] && return
  local s lib
  s=$(fetch_source brotli)
  cmake_build "$s" "$dir/build/brotli" -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON
  for lib in brotlicommon brotlidec brotlienc; do
    mv "$prefix/lib/lib$lib-static.a" "$prefix/lib/lib$lib.a"
    rm -f "$prefix/lib/lib$lib.so"*
  done
}

build_highway() {
  [ -f "$prefix/lib/libhwy.a" ] && return
  local s
  s=$(fetch_source highway)
  cmake_build "$s" "$dir/build/highway" -DBUILD_SHARED_LIBS=OFF -DHWY_ENABLE_TESTS=OFF \
    -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF -DBUILD_TESTING=OFF
}

build_lcms2() {
  [ -f "$prefix/lib/liblcms2.a" ] && return
  local s
  s=$(fetch_source lcms2)
  mkdir -p "$dir/build/lcms2"
  (cd "$dir/build/lcms2" && "$s/configure" --prefix="$prefix" --libdir="$prefix/lib" \
     --enable-static --disable-shared --without-jpeg --without-tiff --without-zlib >/dev/null &&
   make -j "$jobs" -C src >/dev/null && make -C src install >/dev/null &&
   make -C include install >/dev/null && make install-pkgconfigDATA >/dev/null)
}

build_jxl() {
  [ -f "$prefix/lib/libjxl.a" ] && return
  local s
  s=$(fetch_source jpeg-xl)
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake_build "$s" "$dir/build/libjxl" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DJPEGXL_ENABLE_TOOLS=OFF \
    -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF \
    -DJPEGXL_ENABLE_FUZZERS=OFF \
    -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_SJPEG=OFF \
    -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_VIEWERS=OFF \
    -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_LIBPNG=OFF \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON
}

# libaom as an AV1 encoder only (dav1d decodes). Its assembly stays on, as
# AddressSanitizer runs beside it: the C code around it is checked and
# measured, the assembly kernels are not.
build_aom() {
  [ -f "$prefix/lib/libaom.a" ] && return
  local s
  s=$(fetch_source aom)
  # No comparison tracing: it steers a parser's input past its checks, but
  # an encoder's comparisons are of pixel sums and costs, no input bytes,
  # and tracing them made encodes 5 to 12 times slower (edges stay counted).
  local keep="-fno-sanitize-coverage=trace-cmp"
  # Relative install folders, as its .pc file appends them to the prefix.
  CFLAGS="$CFLAGS $keep" CXXFLAGS="$CXXFLAGS $keep" \
  cmake_build "$s" "$dir/build/aom" -DBUILD_SHARED_LIBS=OFF -DCONFIG_AV1_DECODER=0 \
    -DENABLE_TESTS=0 -DENABLE_TOOLS=0 -DENABLE_EXAMPLES=0 -DENABLE_DOCS=0 -DENABLE_NASM=1 \
    -DENABLE_TESTDATA=0 -DCONFIG_PIC=1 -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include
}

# libavif over libaom, writing only (libheif reads AVIF); no libyuv, as in
# the Windows build.
build_avif() {
  [ -f "$prefix/lib/libavif.a" ] && return
  local s
  s=$(fetch_source libavif)
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake_build "$s" "$dir/build/libavif" \
    -DBUILD_SHARED_LIBS=OFF -DAVIF_CODEC_AOM=ON -DAVIF_CODEC_AOM_DECODE=OFF \
    -DAVIF_CODEC_DAV1D=OFF -DAVIF_BUILD_APPS=OFF -DAVIF_BUILD_TESTS=OFF -DAVIF_LOCAL_LIBYUV=OFF \
    -DAVIF_BUILD_EXAMPLES=OFF -DAVIF_ENABLE_WERROR=OFF -DCMAKE_DISABLE_FIND_PACKAGE_libyuv=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_libsharpyuv=ON
  # Its .pc file names no library under it, which a static link needs.
  grep -q '^Requires.private:' "$prefix/lib/pkgconfig/libavif.pc" ||
    echo 'Requires.private: aom' >> "$prefix/lib/pkgconfig/libavif.pc"
}

# Runs one build step and says how long it took (nothing when skipped).
timed() {
  local start=$SECONDS
  "$@"
  [ $((SECONDS - start)) -gt 1 ] && echo "build-fuzz-deps: ${1#build_}: $((SECONDS - start)) s"
  return 0
}

# Libraries built with other flags are built again.
if [ "$(cat "$prefix/.flags" 2>/dev/null)" != "$flags" ]; then
  rm -rf "$prefix" "$dir/build"
fi
mkdir -p "$prefix" "$src"
echo "$flags" > "$prefix/.flags"
timed build_zlib
timed build_deflate
timed build_jpeg
timed build_png
timed build_tiff
timed build_gif
timed build_exif
timed build_webp
timed build_de265
timed build_dav1d
timed build_heif
timed build_brotli
timed build_highway
timed build_lcms2
timed build_jxl
timed build_aom
timed build_avif
echo "build-fuzz-deps: instrumented libraries in $prefix/lib"

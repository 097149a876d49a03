#!/usr/bin/env bash
# Builds zlib, libjpeg-turbo, libpng, libtiff and giflib from their Debian source
# packages with clang, AddressSanitizer, UBSan and libFuzzer's coverage
# instrumentation, as static libraries, so a fuzz campaign sees inside them.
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
  cmake_build "$s" "$dir/build/tiff" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dpixarlog=ON
}

build_gif() {
  [ -f "$prefix/lib/libgif.a" ] && return
  local s
  s=$(fetch_source giflib)
  gif_static_library "$s" "$dir/build/giflib" clang
}

# Libraries built with other flags are built again.
if [ "$(cat "$prefix/.flags" 2>/dev/null)" != "$flags" ]; then
  rm -rf "$prefix" "$dir/build"
fi
mkdir -p "$prefix" "$src"
echo "$flags" > "$prefix/.flags"
build_zlib
build_jpeg
build_png
build_tiff
build_gif
echo "build-fuzz-deps: instrumented libraries in $prefix/lib"

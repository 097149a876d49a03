#!/usr/bin/env bash
# Builds zlib, libjpeg-turbo, libpng and libtiff from their Debian source
# packages with clang, AddressSanitizer, UBSan and libFuzzer's coverage
# instrumentation, as static libraries, so a fuzz campaign sees inside them.
#   scripts/build-fuzz-deps.sh DIR
# DIR/prefix then holds include/ and lib/; a library already there is not
# built again. The sources come through apt from a private deb-src list made
# from the machine's own apt sources; the system's apt state is not touched.
set -euo pipefail

dir=$(realpath -m "$1")
prefix="$dir/prefix"
src="$dir/src"
apt_dir="$dir/apt"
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

# --- fetching and unpacking ------------------------------------------------

# The machine's deb lines, turned into deb-src lines, in a list of our own.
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
}

apt_private() {
  "$@" -o Dir::Etc::SourceList="$apt_dir/sources.list" \
       -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
       -o Dir::State::Lists="$apt_dir/lists" \
       -o Dir::Cache="$apt_dir/cache" \
       -o APT::Sandbox::User=root
}

apt_ready=false
prepare_apt() {
  $apt_ready && return
  command -v dpkg-source >/dev/null || { echo "build-fuzz-deps: dpkg-source missing (dpkg-dev)" >&2; exit 1; }
  write_source_list
  apt_private apt-get update -qq
  apt_ready=true
}

# Unpacks source package $1 into $src/$1 (patches applied) and prints the
# folder. The newest version comes first; when its files cannot be fetched
# (a security release whose source is gone), older ones are tried.
fetch_source() {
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
      echo "build-fuzz-deps: $pkg $version not available, trying an older version" >&2
    done
    $fetched || { echo "build-fuzz-deps: no source for $pkg" >&2; exit 1; }
    (cd "$work" && dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)
    mv "$work/unpacked" "$out"
    rm -rf "$work"
  fi
  echo "$out"
}

# --- building --------------------------------------------------------------

cmake_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include" -DCMAKE_PREFIX_PATH="$prefix" \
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
echo "build-fuzz-deps: instrumented libraries in $prefix/lib"

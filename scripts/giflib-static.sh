# giflib's own makefile builds the shared library, its tools and manual
# pages; the reader needs only the static decoding library, so its few
# sources are compiled directly (sourced by the dependency scripts).
#   gif_static_library SOURCE BUILD CC [AR]
# installs $prefix/lib/libgif.a and $prefix/include/gif_lib.h.
gif_static_library() {
  local source=$1 build=$2 cc=$3 ar=${4:-ar} f objects=()
  mkdir -p "$build" "$prefix/lib" "$prefix/include"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray; do
    [ -f "$source/$f.c" ] || continue
    # shellcheck disable=SC2086  # CFLAGS holds several flags
    "$cc" -O2 ${CFLAGS:-} -c "$source/$f.c" -I"$source" -o "$build/$f.o"
    objects+=("$build/$f.o")
  done
  rm -f "$build/libgif.a"
  "$ar" rcs "$build/libgif.a" "${objects[@]}"
  cp "$build/libgif.a" "$prefix/lib/"
  cp "$source/gif_lib.h" "$prefix/include/"
}

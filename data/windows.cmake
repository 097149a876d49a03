# The Windows zip's contents: the programs, the README, our licence, and in
# licenses/ the notices of every library linked into the .exe files. The
# codec libraries' notices come from the Debian source packages that
# scripts/build-windows-deps.sh unpacked beside PIXMILL_WINDOWS_PREFIX; zlib
# and the mingw-w64 run-time (its thread library is linked in too) come as
# Debian packages, whose copyright files hold their notices.
set(deps_source ${PIXMILL_WINDOWS_PREFIX}/../src)
set(notices
  zlib.txt /usr/share/doc/libz-mingw-w64-dev/copyright
  libjpeg-turbo.md ${deps_source}/libjpeg-turbo/LICENSE.md
  libjpeg-turbo-ijg.txt ${deps_source}/libjpeg-turbo/README.ijg
  libpng.txt ${deps_source}/libpng1.6/LICENSE
  libtiff.md ${deps_source}/tiff/LICENSE.md
  lcms2.txt ${deps_source}/lcms2/COPYING
  libexif.txt ${deps_source}/libexif/COPYING
  libdeflate.txt ${deps_source}/libdeflate/COPYING
  libwebp.txt ${deps_source}/libwebp/COPYING
  libwebp-patents.txt ${deps_source}/libwebp/PATENTS
  libde265.txt ${deps_source}/libde265/COPYING
  dav1d.txt ${deps_source}/dav1d/COPYING
  libheif.txt ${deps_source}/libheif/COPYING
  brotli.txt ${deps_source}/brotli/LICENSE
  highway.txt ${deps_source}/highway/LICENSE
  libjxl.txt ${deps_source}/jpeg-xl/LICENSE
  libjxl-patents.txt ${deps_source}/jpeg-xl/PATENTS
  mingw-w64-runtime.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright)
while(notices)
  list(POP_FRONT notices name file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "licence notice ${file} is missing (run scripts/build-windows-deps.sh first)")
  endif()
  install(FILES ${file} DESTINATION licenses RENAME ${name})
endwhile()

install(TARGETS pixmill-convert RUNTIME DESTINATION .)
if(TARGET pixmill)
  install(TARGETS pixmill RUNTIME DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

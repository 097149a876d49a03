# The Windows programs as a user gets them: their icon and version
# resources, a zip to unpack anywhere and an installer, both holding the
# programs, a short README.txt, our licence, and in licenses/ the notice of
# every library linked into the .exe files.

# ---- Version resources and icons -------------------------------------------

# The window's icon, drawn at build time for pixmill.exe (app/win32), goes
# into pixmill-convert.exe too; without the window there is no icon.
get_property(PIXMILL_ICON_FILE GLOBAL PROPERTY PIXMILL_ICON_FILE)

# A VERSIONINFO block (Explorer's Properties → Details) for `target`, and
# with `icon` that icon as its first, so Explorer shows it for the file.
function(pixmill_version_resource target description_zh description_en icon)
  set(PIXMILL_RC_FILE_NAME $<TARGET_FILE_NAME:${target}>)
  set(PIXMILL_RC_DESCRIPTION_ZH "${description_zh}")
  set(PIXMILL_RC_DESCRIPTION_EN "${description_en}")
  set(PIXMILL_RC_ICON "")
  if(icon)
    set(PIXMILL_RC_ICON "1 ICON \"${icon}\"")
  endif()
  set(PIXMILL_RC_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows_version.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
  if(icon)
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${icon})
    # The icon is made by the window's resource step.
    add_dependencies(${target} pixmill_win32_resources)
  endif()
endfunction()

string(REPLACE "." ";" PIXMILL_VERSION_PARTS ${PROJECT_VERSION})
list(APPEND PIXMILL_VERSION_PARTS 0 0 0)
list(SUBLIST PIXMILL_VERSION_PARTS 0 4 PIXMILL_VERSION_PARTS)
string(REPLACE ";" "," PIXMILL_RC_VERSION "${PIXMILL_VERSION_PARTS}")
# Our licence's copyright line, and its holder as the publisher.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE PIXMILL_COPYRIGHT REGEX "^Copyright" LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+" "" PIXMILL_PUBLISHER "${PIXMILL_COPYRIGHT}")

pixmill_version_resource(pixmill-convert "Pixmill 批量图片转换 (命令行)"
  "Pixmill batch image converter (command line)" "${PIXMILL_ICON_FILE}")
if(TARGET pixmill)
  pixmill_version_resource(pixmill "Pixmill 批量图片转换" "Pixmill batch image converter" "")
endif()

# ---- Licence notices -------------------------------------------------------

# The codec libraries' notices come from the Debian source packages that
# scripts/build-windows-deps.sh unpacked beside PIXMILL_WINDOWS_PREFIX; zlib,
# the mingw-w64 run-time (its thread and maths libraries are linked in too)
# and GCC's run-time come as Debian packages, whose copyright files hold
# their notices. After each notice come the libraries it covers, as the
# linker names them (libX.a or -lX: X); the ctest windows.library_notices
# compares them with the .exe files' link lines.
set(deps_source ${PIXMILL_WINDOWS_PREFIX}/../src)
set(PIXMILL_NOTICE_MAP ${CMAKE_CURRENT_BINARY_DIR}/library-notices.txt CACHE INTERNAL "")
file(WRITE ${PIXMILL_NOTICE_MAP} "")
function(pixmill_notice name file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "licence notice ${file} is missing (run scripts/build-windows-deps.sh first)")
  endif()
  install(FILES ${file} DESTINATION licenses RENAME ${name})
  foreach(library ${ARGN})
    file(APPEND ${PIXMILL_NOTICE_MAP} "${library} ${name}\n")
  endforeach()
endfunction()

pixmill_notice(zlib.txt /usr/share/doc/libz-mingw-w64-dev/copyright z)
pixmill_notice(libjpeg-turbo.md ${deps_source}/libjpeg-turbo/LICENSE.md jpeg)
pixmill_notice(libjpeg-turbo-ijg.txt ${deps_source}/libjpeg-turbo/README.ijg jpeg)
pixmill_notice(libpng.txt ${deps_source}/libpng1.6/LICENSE png)
pixmill_notice(libtiff.md ${deps_source}/tiff/LICENSE.md tiff)
pixmill_notice(giflib.txt ${deps_source}/giflib/COPYING gif)
pixmill_notice(lcms2.txt ${deps_source}/lcms2/COPYING lcms2)
pixmill_notice(libexif.txt ${deps_source}/libexif/COPYING exif)
pixmill_notice(libdeflate.txt ${deps_source}/libdeflate/COPYING deflate)
pixmill_notice(libwebp.txt ${deps_source}/libwebp/COPYING webp sharpyuv webpmux)
pixmill_notice(libwebp-patents.txt ${deps_source}/libwebp/PATENTS webp)
pixmill_notice(libde265.txt ${deps_source}/libde265/COPYING de265)
pixmill_notice(dav1d.txt ${deps_source}/dav1d/COPYING dav1d)
pixmill_notice(libheif.txt ${deps_source}/libheif/COPYING heif)
pixmill_notice(brotli.txt ${deps_source}/brotli/LICENSE brotlicommon brotlidec brotlienc)
pixmill_notice(highway.txt ${deps_source}/highway/LICENSE hwy)
pixmill_notice(libjxl.txt ${deps_source}/jpeg-xl/LICENSE jxl jxl_threads jxl_cms)
pixmill_notice(libjxl-patents.txt ${deps_source}/jpeg-xl/PATENTS jxl)
pixmill_notice(libavif.txt ${deps_source}/libavif/LICENSE avif)
pixmill_notice(libaom.txt ${deps_source}/aom/LICENSE aom)
pixmill_notice(libaom-patents.txt ${deps_source}/aom/PATENTS aom)
# Parts of libaom's encoder come from elsewhere, each under its own notice.
pixmill_notice(libaom-fastfeat.txt ${deps_source}/aom/third_party/fastfeat/LICENSE aom)
pixmill_notice(libaom-vector.txt ${deps_source}/aom/third_party/vector/LICENSE aom)
pixmill_notice(libaom-x86inc.txt ${deps_source}/aom/third_party/x86inc/LICENSE aom)
pixmill_notice(mingw-w64-runtime.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
  pthread m mingw32 mingwex moldname msvcrt ucrt uuid)
pixmill_notice(gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-base/copyright stdc++ gcc gcc_s gcc_eh)
# Import libraries of the system's own DLLs: nothing of them is shipped.
foreach(library kernel32 user32 gdi32 winspool shell32 ole32 oleaut32 comdlg32 advapi32 comctl32 msimg32)
  file(APPEND ${PIXMILL_NOTICE_MAP} "${library} -\n")
endforeach()

# ---- The programs and the documents ----------------------------------------

install(TARGETS pixmill-convert RUNTIME DESTINATION .)
if(TARGET pixmill)
  install(TARGETS pixmill RUNTIME DESTINATION .)
endif()
# Notepad of every Windows reads UTF-8 with its mark and CR LF lines.
configure_file(README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# ---- The installer ---------------------------------------------------------

# Made by `make package` beside the zip, from a stripped install of the
# same files (cmake --install --strip), by NSIS's makensis.
set(PIXMILL_INSTALLER "" CACHE INTERNAL "")
if(NOT TARGET pixmill)
  return()
endif()
find_program(PIXMILL_MAKENSIS makensis)
if(NOT PIXMILL_MAKENSIS)
  message(STATUS "makensis not found: no installer target (scripts/install-deps.sh windows)")
  return()
endif()
set(PIXMILL_INSTALLER ${PROJECT_BINARY_DIR}/pixmill-${PROJECT_VERSION}-windows-x64-setup.exe CACHE INTERNAL "")
set(installer_work ${CMAKE_CURRENT_BINARY_DIR}/installer)
set(PIXMILL_INSTALLER_STAGE ${installer_work}/stage)
set(PIXMILL_INSTALLER_WORK ${installer_work})
string(REPLACE "," "." PIXMILL_VERSION_DOTTED "${PIXMILL_RC_VERSION}")
# The context-menu verb for each kind the window reads, by its usual
# extensions, and its removal.
set(PIXMILL_NSIS_ADD_VERBS "")
set(PIXMILL_NSIS_REMOVE_VERBS "")
foreach(type .jpg .jpeg .jpe .jfif .bmp .dib .tif .tiff .png .pcx .pcd .gif .heic .heif .avif .webp .jxl)
  set(key "Software\\Classes\\SystemFileAssociations\\${type}")
  string(APPEND PIXMILL_NSIS_ADD_VERBS "  !insertmacro AddVerb \"${key}\\shell\\Pixmill\"\n")
  string(APPEND PIXMILL_NSIS_REMOVE_VERBS
    "  !insertmacro RemoveVerb \"${key}\\shell\\Pixmill\" \"${key}\\shell\" \"${key}\"\n")
endforeach()
configure_file(installer.nsi.in ${installer_work}/installer.nsi @ONLY)
add_custom_command(OUTPUT ${PIXMILL_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PIXMILL_INSTALLER_STAGE}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${PIXMILL_INSTALLER_STAGE} --strip
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${PIXMILL_INSTALLER_STAGE} -DOUTPUT=${installer_work}/uninstall_files.nsh
          -P ${CMAKE_CURRENT_LIST_DIR}/installer_files.cmake
  COMMAND ${PIXMILL_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DOUTFILE=${PIXMILL_INSTALLER} ${installer_work}/installer.nsi
  DEPENDS pixmill pixmill-convert ${installer_work}/installer.nsi ${CMAKE_CURRENT_LIST_DIR}/installer_files.cmake
          ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${PIXMILL_ICON_FILE}
  WORKING_DIRECTORY ${installer_work}
  COMMENT "Making the installer ${PIXMILL_INSTALLER}"
  VERBATIM)
add_custom_target(installer DEPENDS ${PIXMILL_INSTALLER})

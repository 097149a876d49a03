# CPack: `cmake --build BUILD --target package` makes a Debian package of
# what the install rules install (configure with CMAKE_INSTALL_PREFIX=/usr,
# as the Makefile's `make package` does), or in a Windows build a zip.
set(CPACK_PACKAGE_NAME pixmill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pixmill developers")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pixmill-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "The Pixmill developers <developers@pixmill.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch image converter with a window and a command line")
set(CPACK_PACKAGE_DESCRIPTION
"Pixmill converts image files in batches. Its window gathers pictures into a
list, one file at a time or a whole folder at once, and converts them all with
one button into one of ten formats: JPG, BMP, PBM, PCX, PGM, PIC, PNG, PPM, SGI
or TIF, with a choice of quality, smoothing, colour or gray and optimized
coding for JPEG. JPEG, BMP, TIFF, PNG, PCX and Photo CD files are read, and
today's phone and web pictures: HEIC/HEIF, AVIF, WebP and JPEG XL.

pixmill-convert does the same conversions from scripts: several files at once,
file lists, folders with their sub-folders, one status line per file and exit
codes that batch jobs can rely on.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries' own libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window opens its output folder with xdg-open, draws its Chinese texts
# with this font and shows Qt's dialogs in the desktop's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

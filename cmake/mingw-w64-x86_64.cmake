# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# so std::thread and std::mutex work).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# PIXMILL_WINDOWS_PREFIX names the folder the dependency script installed
# libjpeg-turbo, libpng and libtiff into; it is searched before the
# mingw-w64 root, where Debian's zlib lives.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(PIXMILL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PIXMILL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PIXMILL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PIXMILL_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

set(CMAKE_FIND_ROOT_PATH ${PIXMILL_WINDOWS_PREFIX} /usr/${PIXMILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the programs must run as single files.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)  # else the import library libz.dll.a is taken

# pkg-config finds only the prefix's .pc files (HEIF, WebP, JPEG XL and the
# libraries under them), never the build machine's.
if(PIXMILL_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${PIXMILL_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Lets try_compile and the dependencies' own checks see the variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PIXMILL_WINDOWS_PREFIX)

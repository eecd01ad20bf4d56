# Cross-builds for Windows from Linux with MinGW-w64. Included by the
# per-processor toolchain files beside it (mingw-w64-x86_64.cmake,
# mingw-w64-i686.cmake), which set VARIANT_SHIM_MINGW_TRIPLE; installed with
# the VariantShim package under the same names, for a vendor's own builds.
#
# The compilers are <triple>-gcc<suffix> and <triple>-g++<suffix>, where the
# suffix is VARIANT_SHIM_MINGW_SUFFIX: "-posix" unless set, Debian's compilers
# with POSIX threads; set it empty for the plain names that most other
# systems give their MinGW-w64 compilers.
#
# Libraries and headers come from the compiler's own root, /usr/<triple>, and
# packages from there and from each folder of CMAKE_PREFIX_PATH, given as for
# a native build: each such folder is a find root of its own, so that a
# package installed there (VariantShim among them) is found where it is,
# while the build machine's own packages and libraries, built for Linux, stay
# out of reach.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED VARIANT_SHIM_MINGW_SUFFIX)
  set(VARIANT_SHIM_MINGW_SUFFIX "-posix")
endif()
# CMake reads this file again for each try_compile project, which must see
# the same compilers.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARIANT_SHIM_MINGW_SUFFIX)
set(CMAKE_C_COMPILER "${VARIANT_SHIM_MINGW_TRIPLE}-gcc${VARIANT_SHIM_MINGW_SUFFIX}")
set(CMAKE_CXX_COMPILER "${VARIANT_SHIM_MINGW_TRIPLE}-g++${VARIANT_SHIM_MINGW_SUFFIX}")
set(CMAKE_RC_COMPILER "${VARIANT_SHIM_MINGW_TRIPLE}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${VARIANT_SHIM_MINGW_TRIPLE}" ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _variant_shim_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_variant_shim_env_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

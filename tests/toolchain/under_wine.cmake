# This repository's own test set-up for a Windows cross build, included by
# the presets' toolchain files (mingw-w64-*.cmake here) after the toolchain
# file that a vendor gets installed; it is not installed itself.
#
# CMAKE_CROSSCOMPILING_EMULATOR is Wine where one that runs this processor's
# programs is installed: ctest then runs the Windows tests under it, each in
# the build folder's own Wine prefix (created on first use), with Wine's own
# debug output off. Without such a Wine the tests are built but not run.
# 32-bit programs need Debian's wine32 (of the i386 architecture): wine64
# alone does not run them.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(_variant_shim_wine_names wine wine32)
else()
  set(_variant_shim_wine_names wine64)
endif()
find_program(VARIANT_SHIM_WINE NAMES ${_variant_shim_wine_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VARIANT_SHIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;${VARIANT_SHIM_WINE}")
endif()

# The test programs and fixtures need no GCC runtime DLLs beside them, where
# Wine would not find them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Cross-builds for Windows with Debian's MinGW-w64 compilers (the POSIX
# threads flavour), and runs what it builds under Wine. Included by the
# per-processor toolchain files, which set VARIANT_SHIM_MINGW_TRIPLE.
#
# CMAKE_CROSSCOMPILING_EMULATOR is Wine where one that runs this processor's
# programs is installed: ctest then runs the Windows tests under it, each in
# the build folder's own Wine prefix (created on first use), with Wine's own
# debug output off. Without such a Wine the tests are built but not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER "${VARIANT_SHIM_MINGW_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${VARIANT_SHIM_MINGW_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER "${VARIANT_SHIM_MINGW_TRIPLE}-windres")
set(CMAKE_FIND_ROOT_PATH "/usr/${VARIANT_SHIM_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs and fixtures need no GCC runtime DLLs beside them either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(VARIANT_SHIM_WINE NAMES ${VARIANT_SHIM_WINE_NAMES} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VARIANT_SHIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;${VARIANT_SHIM_WINE}")
endif()

# 32-bit Windows, built with i686-w64-mingw32-g++-posix. Its programs run only
# under a Wine that runs 32-bit ones (Debian's wine32, of the i386
# architecture); wine64 alone does not, and then the tests are built only.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VARIANT_SHIM_MINGW_TRIPLE i686-w64-mingw32)
set(VARIANT_SHIM_WINE_NAMES wine wine32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")

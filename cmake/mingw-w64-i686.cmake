# 32-bit Windows, built with i686-w64-mingw32-g++-posix (see mingw-w64.cmake
# for other compilers' names).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VARIANT_SHIM_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")

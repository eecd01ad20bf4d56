# 64-bit Windows, built with x86_64-w64-mingw32-g++-posix (see mingw-w64.cmake
# for other compilers' names).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARIANT_SHIM_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")

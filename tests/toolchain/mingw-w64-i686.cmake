# The `windows-i686` preset's toolchain: the installed one for 32-bit Windows,
# and this repository's test set-up.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64-i686.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/under_wine.cmake")

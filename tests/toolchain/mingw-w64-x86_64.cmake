# The `windows` preset's toolchain: the installed one for 64-bit Windows, and
# this repository's test set-up.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64-x86_64.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/under_wine.cmake")

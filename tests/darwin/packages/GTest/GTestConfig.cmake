# A stand-in GoogleTest package for the Darwin configure check: the targets a
# test links, with nothing behind them. Nothing configured with it is built.
foreach(name gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${name})
    add_library(GTest::${name} INTERFACE IMPORTED)
  endif()
endforeach()
set(GTest_FOUND TRUE)

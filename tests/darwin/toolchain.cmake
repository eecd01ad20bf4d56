# A test-only toolchain that makes CMake generate this project as it would on
# macOS, on a machine that is not a Mac: tests/darwin/run configures with it
# and checks what CMake generated. Nothing configured with it can be built or
# run: there is no SDK, only a stand-in sysroot folder, and the compiler is
# never asked to compile or link anything.
#
#   VARIANT_SHIM_DARWIN_TARGET   the clang target of the configure
#                                (default arm64-apple-macos11)
#   VARIANT_SHIM_DARWIN_SYSROOT  the stand-in SDK folder (made if missing)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)
if(NOT VARIANT_SHIM_DARWIN_TARGET)
  set(VARIANT_SHIM_DARWIN_TARGET arm64-apple-macos11)
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${VARIANT_SHIM_DARWIN_TARGET}")

find_program(_variant_shim_clangxx NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER "${_variant_shim_clangxx}")
set(CMAKE_CXX_COMPILER_TARGET "${VARIANT_SHIM_DARWIN_TARGET}")

# No SDK: the compiler check, which links a test program, is skipped, and
# compile checks build objects, never programs. The compiler is still
# identified (that compiles one object, which needs no header).
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# What find_package(Threads) would find on macOS: the threads in libSystem.
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE INTERNAL "")
# GoogleTest as a stand-in package: the tests' targets are generated, never
# linked.
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/packages/GTest" CACHE PATH "A stand-in GoogleTest package")

if(NOT VARIANT_SHIM_DARWIN_SYSROOT)
  set(VARIANT_SHIM_DARWIN_SYSROOT "${CMAKE_BINARY_DIR}/stand-in-sdk")
endif()
file(MAKE_DIRECTORY "${VARIANT_SHIM_DARWIN_SYSROOT}")
set(CMAKE_OSX_SYSROOT "${VARIANT_SHIM_DARWIN_SYSROOT}" CACHE PATH "A stand-in SDK folder")

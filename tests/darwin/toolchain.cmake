# A test-only toolchain that makes CMake generate this project as it would on
# macOS, on a machine that is not a Mac: tests/darwin/run configures with it
# and checks what CMake generated. Nothing configured with it can be built or
# run: there is no SDK, only a stand-in sysroot folder, and the compiler is
# never asked to compile or link anything.
#
#   CMAKE_OSX_ARCHITECTURES      the slices, as on a Mac (default arm64)
#   VARIANT_SHIM_DARWIN_SYSROOT  the stand-in SDK folder (made if missing)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)
if(CMAKE_OSX_ARCHITECTURES)
  list(GET CMAKE_OSX_ARCHITECTURES 0 CMAKE_SYSTEM_PROCESSOR)
else()
  set(CMAKE_SYSTEM_PROCESSOR arm64)
endif()

find_program(_variant_shim_clangxx NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER "${_variant_shim_clangxx}")
# Driven as Apple clang is: the slices by -arch, the deployment target by
# -mmacosx-version-min alone. The target only makes this clang, whose own is
# Linux's, an Apple one; it names no macOS version, since one there
# (arm64-apple-macos11) overrides -mmacosx-version-min in every slice, and the
# x86_64 objects would be built for 11.0 where a vendor's are for 10.13.
set(CMAKE_CXX_COMPILER_TARGET "${CMAKE_SYSTEM_PROCESSOR}-apple-darwin")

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

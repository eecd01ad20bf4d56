# The build policy of every shim, whoever's project builds it: the language
# and warnings, the visibility, the oldest macOS, and the optimisation of the
# code that runs once per process.

include_guard(GLOBAL)

# The build policy of every target of ours, shims and tools and tests alike:
# C++17, the warnings, hidden visibility (a module exports what its export
# list names, an executable what it marks for export), the folder that
# holds entry/, resolve/ and platform/ and the public header on the include
# path. Link it PRIVATE.
function(_variant_shim_define_build_policy)
  if(TARGET variant_shim_build_policy)
    return()
  endif()
  _variant_shim_root(root)
  _variant_shim_define_headers()
  add_library(variant_shim_build_policy INTERFACE)
  target_compile_features(variant_shim_build_policy INTERFACE cxx_std_17)
  target_include_directories(variant_shim_build_policy INTERFACE "${root}")
  target_link_libraries(variant_shim_build_policy INTERFACE variant_shim_headers)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(variant_shim_build_policy INTERFACE
      -Wall -Wextra -Wpedantic -Wshadow -fvisibility=hidden -fvisibility-inlines-hidden)
  endif()
  if(WIN32)
    # Windows 7 is the oldest system with every call the Windows layer makes.
    target_compile_definitions(variant_shim_build_policy INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  endif()
  add_library(VariantShim::BuildPolicy ALIAS variant_shim_build_policy)
endfunction()

# Where the vendor names no deployment target (CMAKE_OSX_DEPLOYMENT_TARGET),
# what ships in a shim (its module and the libraries linked into it) runs on
# macOS 10.13 and later: the compiler raises an arm64 slice to 11.0, the first
# macOS on Apple silicon, by itself. Without this the compiler would take the
# building Mac's own version, and a shim built there would refuse to load
# into hosts on older systems. The tools and the tests run on the building
# Mac only and keep its version: they use std::filesystem, which macOS has
# from 10.15 on.
function(_variant_shim_deployment_target target)
  if(APPLE AND NOT CMAKE_OSX_DEPLOYMENT_TARGET)
    target_compile_options(${target} PRIVATE -mmacosx-version-min=10.13)
    target_link_options(${target} PRIVATE -mmacosx-version-min=10.13)
  endif()
endfunction()

# What the code that goes into a shim module adds to the policy: strict
# C++17 without compiler extensions (a target property, which an INTERFACE
# target cannot carry; this project sets CMAKE_CXX_EXTENSIONS for its other
# targets) and position-independent code, for the static libraries linked
# into the module.
function(_variant_shim_compile_settings target)
  _variant_shim_define_build_policy()
  target_link_libraries(${target} PRIVATE variant_shim_build_policy)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
endfunction()

# The platform layer and the tag parser run once per process, in the lookup:
# they are built for size, which is what a host pays for them on every load
# (mapped pages, resident memory). The entries keep the build's own level, for
# the layout of the forwarding path.
function(_variant_shim_size_settings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
  endif()
endfunction()

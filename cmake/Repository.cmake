# This repository's own build: the policy of its targets (the probe, the demo
# product, the tests, the benchmarks and the fuzzers) and the hooks its tests
# take into the machinery. It is not installed: no part of the package.
#
# The top CMakeLists.txt includes it after VariantShim.cmake, also where a
# vendor's project adds this one with add_subdirectory(); what it does there
# is make the shim's libraries (below). The repo_ functions wrap, under names
# of this repository's own, the private functions of the machinery that our
# targets and tests need: outside cmake/ nothing calls a function whose name
# begins with an underscore.

include_guard(GLOBAL)

# The shim's libraries, made at once in this project's top directory: the
# probe and the tests link them, and in a vendor's add_subdirectory() of this
# project they are made here, not in the directory of the vendor's first shim.
_variant_shim_define_libraries()

# Every target of ours links VariantShim::BuildPolicy; strict C++17 without
# compiler extensions is the one part of the policy that is a target property.
set(CMAKE_CXX_EXTENSIONS OFF)

# Compiles <target> as the code that goes into a shim is compiled (the build
# policy, strict C++17, position-independent code), so that the tests build
# the very code they test under the shim's own settings.
macro(repo_compile_settings target)
  _variant_shim_compile_settings(${target})
endmacro()

# Links the module <target> as a shim module is linked: the shim's export
# list, unused sections dropped, undefined symbols refused. For the empty
# module that the shim's sections and load cost are compared with.
macro(repo_shim_link_settings target)
  _variant_shim_module_settings(${target})
endmacro()

# Builds <target>, which ships beside the shims (the demo's main plug-in), for
# the same oldest macOS as the shims.
macro(repo_shipped_deployment_target target)
  _variant_shim_deployment_target(${target})
endmacro()

# Sets <folder> and <suffix> to where a bundle's executable lies below its
# Contents folder and how its file name ends, as the bundle layout puts it.
macro(repo_bundle_executable_layout folder suffix)
  _variant_shim_executable_layout(${folder} ${suffix})
endmacro()

# Writes to <file> the source that defines kShimBundleIdentifier as
# <identifier>, as each shim's own is written.
macro(repo_write_shim_identity file identifier)
  _variant_shim_write_identity("${file}" "${identifier}")
endmacro()

# Keeps the main plug-ins <target>... from the check that a main exports
# QVPluginMain: the fixtures of the shim's own handling of a main without it.
function(repo_main_without_export_check)
  set_property(TARGET ${ARGN} PROPERTY _VARIANT_SHIM_UNCHECKED_EXPORT ON)
endfunction()

# Sets <out> to the folder of this build's files written from the export list
# (exports.txt, exports_windows.txt, ...).
macro(repo_exports_dir out)
  _variant_shim_exports_dir(${out})
endmacro()

# variant_shim_add without the check that the tag gives a flag: for the tests
# of the shim's own rule for a tag that names no variant (stripped, flags 0).
function(repo_add_shim_without_flag_check target)
  _variant_shim_keywords(keywords)
  _variant_shim_parse_arguments(variant_shim_add "${keywords}")
  _variant_shim_add_parsed(variant_shim_add ${target})
endfunction()

# Adds the GoogleTest program <name> and registers its cases with ctest: every
# test program of this repository is added through it.
#
#   repo_add_test(<name>
#     SOURCES <file>...            the program's sources
#     [LIBRARIES <library>...]     linked besides GoogleTest's main
#     [DEFINITIONS <definition>...] where its cases find their fixtures
#     [INCLUDES <folder>...]       include folders besides tests/
#     [DEPENDS <target>...]        built before it: what its cases load
#     [LINK_OPTIONS <option>...]
#     [SYSTEMS <system>...]        LINUX, APPLE and WINDOWS: the systems it
#                                  is made on (by default every one)
#     [LABEL <label>] [TIMEOUT <seconds>] [TEST_PREFIX <prefix>]
#                                  of its cases
#     [USER_RUN <filter>]          the cases of the filter run again as an
#                                  ordinary user (repo_add_ordinary_user_run),
#                                  on the systems that have one to switch to
#                                  (not on Windows)
#     [NO_DISCOVERY])              its cases registered by the caller, in
#                                  several sets (repo_discover_tests)
#
# The program is compiled as the shim's code is (repo_compile_settings). On
# Apple it holds the building Mac's processor only: GoogleTest, as a Mac's
# package manager installs it, holds that one, so the program runs there and
# nowhere else.
function(repo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_DISCOVERY" "LABEL;TIMEOUT;TEST_PREFIX;USER_RUN"
    "SOURCES;LIBRARIES;DEFINITIONS;INCLUDES;DEPENDS;LINK_OPTIONS;SYSTEMS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "repo_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_SYSTEMS)
    if(APPLE)
      set(system APPLE)
    elseif(WIN32)
      set(system WINDOWS)
    else()
      set(system LINUX)
    endif()
    if(NOT system IN_LIST arg_SYSTEMS)
      return()
    endif()
  endif()
  add_executable(${name} ${arg_SOURCES})
  repo_compile_settings(${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" ${arg_INCLUDES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_link_options(${name} PRIVATE ${arg_LINK_OPTIONS})
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(APPLE)
    set_target_properties(${name} PROPERTIES OSX_ARCHITECTURES "${CMAKE_HOST_SYSTEM_PROCESSOR}")
  endif()
  if(NOT arg_NO_DISCOVERY)
    set(discovery)
    if(DEFINED arg_TEST_PREFIX)
      list(APPEND discovery TEST_PREFIX "${arg_TEST_PREFIX}")
    endif()
    set(properties)
    if(arg_LABEL)
      list(APPEND properties LABELS ${arg_LABEL})
    endif()
    if(arg_TIMEOUT)
      list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()
    if(properties)
      list(APPEND discovery PROPERTIES ${properties})
    endif()
    repo_discover_tests(${name} ${discovery})
  endif()
  if(DEFINED arg_USER_RUN AND NOT WIN32)
    repo_add_ordinary_user_run(${name} "${arg_USER_RUN}" ${arg_LABEL})
  endif()
endfunction()

# Registers the GoogleTest cases of the program <target> with ctest, with
# gtest_discover_tests' arguments after the target (TEST_FILTER, PROPERTIES,
# ...). A Windows program's cases are listed when ctest starts, not at build
# time: each listing starts Wine, and the first one creates the build's Wine
# prefix, which must not happen twice at once. Where no emulator runs a
# cross-built Windows program, its cases are not listed: the programs are
# built, and only the binary checks run.
function(repo_discover_tests target)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  if(WIN32)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${ARGN})
  else()
    gtest_discover_tests(${target} ${ARGN})
  endif()
endfunction()

# Runs the GoogleTest cases of <target> that match <filter> again as an
# ordinary user (label "user", and the labels given after the filter, those
# of the cases' own run), as hosts run: root reads what a user cannot,
# /proc/self/map_files among it (tests/as_ordinary_user.sh).
function(repo_add_ordinary_user_run target filter)
  add_test(NAME user.${target}
    COMMAND "${PROJECT_SOURCE_DIR}/tests/as_ordinary_user.sh" $<TARGET_FILE:${target}> "--gtest_filter=${filter}")
  set_tests_properties(user.${target} PROPERTIES LABELS "user;${ARGN}" SKIP_RETURN_CODE 77 TIMEOUT 600)
endfunction()

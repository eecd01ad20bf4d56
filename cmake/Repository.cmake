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

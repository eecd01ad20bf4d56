# Functions that build VST 2 variant shims and lay out main plug-in bundles.
#
#   variant_shim_add(<target> PRODUCT <Name> VARIANT <Tag>
#                    IDENTIFIER_PREFIX <reverse.domain>
#                    [OUTPUT_DIRECTORY <dir>] [VERSION <x.y.z>])
#
#     Builds the shim bundle <dir>/<Name> (<Tag>).vst, which a host loads like
#     any plug-in and which hands the host what <Name>.vst, beside it, returns
#     from QVPluginMain for the flags of <Tag> ("Mono", "SC", "Mono SC").
#     Its bundle identifier is "<reverse.domain>.<Name> (<Tag>).Vst.1", both in
#     its Info.plist and compiled into the shim, which finds itself by it.
#
#   variant_shim_main_bundle(<target> PRODUCT <Name> IDENTIFIER <id>
#                            [OUTPUT_DIRECTORY <dir>] [VERSION <x.y.z>])
#
#     Lays out an existing MODULE library target (the vendor's main plug-in,
#     which exports QVPluginMain) as the bundle <dir>/<Name>.vst.
#
# <dir> defaults to the current binary directory. On Linux a bundle is
#   <Name>.vst/Contents/Info.plist
#   <Name>.vst/Contents/<processor>-linux/<Name>.so
# and on macOS it is a real loadable bundle with Info.plist and PkgInfo.

include_guard(GLOBAL)

# A shim module is linked so that a symbol left undefined fails the link. A
# sanitizer build turns this off: its modules leave the sanitizer runtime's
# symbols undefined, for the host executable, which carries the runtime, to
# provide at load time.
option(VARIANT_SHIM_NO_UNDEFINED "Fail the link of a shim module on an undefined symbol" ON)

# The folder that holds entry/, resolve/, platform/ and the files beside them,
# in a source tree and in an installed package alike.
get_filename_component(_VARIANT_SHIM_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set_property(GLOBAL PROPERTY _VARIANT_SHIM_ROOT "${_VARIANT_SHIM_ROOT}")

function(_variant_shim_root out)
  get_property(root GLOBAL PROPERTY _VARIANT_SHIM_ROOT)
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# Settings every target of ours compiles with: the shim links these objects
# into a module that must export nothing but its six entries.
function(_variant_shim_compile_settings target)
  _variant_shim_root(root)
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PRIVATE "${root}")
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  endif()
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

# The shim's whole ABI: the one list of the names it exports, in the order
# entry/entry.cpp defines them. The linker's export lists, the header that the
# probe and the tests include and the list the binary check reads are all
# written from it (_variant_shim_write_exports); entry/entry.cpp is written by
# hand, and the binary check fails where its exports and this list differ.
function(_variant_shim_exports out)
  set(${out} VSTPluginMain main_macho QVPluginMain GetPluginFactory bundleEntry bundleExit PARENT_SCOPE)
endfunction()

# The folder of this build's files written from the export list:
#   exports.txt          the names, one a line (the binary check reads it)
#   exports_linux.map    the GNU linkers' version script
#   exports_apple.txt    the Apple linker's list: the names with the leading
#                        underscore that Mach-O symbol names carry
#   include/variant_shim_exports.h   variant_shim::kShimExports, for C++
# A further format (a Windows .def) is one more file written beside these.
function(_variant_shim_exports_dir out)
  set(${out} "${CMAKE_BINARY_DIR}/variant_shim_exports" PARENT_SCOPE)
endfunction()

function(_variant_shim_write_exports)
  _variant_shim_exports(names)
  _variant_shim_exports_dir(dir)
  set(plain "")
  set(gnu "")
  set(apple "")
  set(cxx "")
  foreach(name IN LISTS names)
    string(APPEND plain "${name}\n")
    string(APPEND gnu "    ${name};\n")
    string(APPEND apple "_${name}\n")
    string(APPEND cxx "    \"${name}\",\n")
  endforeach()
  # file(CONFIGURE) rewrites a file only when its text changes, so that an
  # unchanged list relinks nothing.
  file(CONFIGURE OUTPUT "${dir}/exports.txt" CONTENT "${plain}")
  file(CONFIGURE OUTPUT "${dir}/exports_apple.txt" CONTENT "${apple}")
  file(CONFIGURE OUTPUT "${dir}/exports_linux.map" CONTENT
"/* Generated from the shim's export list (cmake/VariantShim.cmake): its whole
   ABI. Everything else, our own code and the C++ runtime's inline code alike,
   stays local to the shim. */
{
  global:
${gnu}  local:
    *;
};
")
  file(CONFIGURE OUTPUT "${dir}/include/variant_shim_exports.h" CONTENT
"// Generated from the shim's export list (cmake/VariantShim.cmake): the names
// a shim exports, exactly these.
#pragma once

namespace variant_shim {

inline constexpr const char* kShimExports[] = {
${cxx}};

}  // namespace variant_shim
")
endfunction()

# The libraries that every shim links, made once per build: the tag parser,
# and the platform operations (our own layer on Linux, CoreFoundation on macOS).
function(_variant_shim_define_libraries)
  if(TARGET variant_shim_tag)
    return()
  endif()
  _variant_shim_root(root)

  # The export list, for the linker and for C++ (VariantShim::Exports).
  _variant_shim_write_exports()
  _variant_shim_exports_dir(exports_dir)
  add_library(variant_shim_exports INTERFACE)
  target_include_directories(variant_shim_exports INTERFACE "${exports_dir}/include")
  add_library(VariantShim::Exports ALIAS variant_shim_exports)

  add_library(variant_shim_tag STATIC "${root}/resolve/strip_variant_tag.cpp")
  _variant_shim_compile_settings(variant_shim_tag)
  _variant_shim_size_settings(variant_shim_tag)
  target_include_directories(variant_shim_tag INTERFACE "${root}")
  add_library(VariantShim::VariantTag ALIAS variant_shim_tag)

  if(APPLE)
    add_library(variant_shim_platform INTERFACE)
    target_link_libraries(variant_shim_platform INTERFACE "-framework CoreFoundation")
  else()
    add_library(variant_shim_platform STATIC
      "${root}/platform/bundle_layout_linux.cpp"
      "${root}/platform/corefoundation_linux.cpp"
      "${root}/platform/info_plist_linux.cpp")
    _variant_shim_compile_settings(variant_shim_platform)
    _variant_shim_size_settings(variant_shim_platform)
    target_link_libraries(variant_shim_platform PUBLIC ${CMAKE_DL_LIBS})
  endif()
  target_include_directories(variant_shim_platform INTERFACE "${root}")
  add_library(VariantShim::Platform ALIAS variant_shim_platform)
endfunction()

# Refuses a name or identifier that would not survive the trip into a folder
# name, a C string literal, XML, CMake's second pass over an Apple Info.plist
# ($ and @), a CMake list (;) and the lookup's Windows Latin-1 conversion.
function(_variant_shim_check_text what value)
  if(value STREQUAL "")
    message(FATAL_ERROR "variant shim: ${what} must not be empty")
  endif()
  if(value MATCHES "[^ -~]")
    message(FATAL_ERROR "variant shim: ${what} \"${value}\" must be printable ASCII: "
      "the shim converts its identifier as Windows Latin-1, so other bytes would not match its Info.plist")
  endif()
  if(value MATCHES "[\"\\\\/<>&$@;]")
    message(FATAL_ERROR "variant shim: ${what} \"${value}\" must not contain \" \\ / < > & $ @ or ;")
  endif()
  # "Plug " would name its shim "Plug  (Mono).vst", which strips to "Plug.vst":
  # never the main bundle "Plug .vst".
  if(value MATCHES "^ " OR value MATCHES " $")
    message(FATAL_ERROR "variant shim: ${what} \"${value}\" must not begin or end with a space")
  endif()
endfunction()

# Writes the source file that defines kShimBundleIdentifier.
function(_variant_shim_write_identity file identifier)
  file(CONFIGURE OUTPUT "${file}" CONTENT
"// Generated by the build: this shim bundle's own identifier.
#include \"resolve/shim_identity.h\"
extern constexpr char kShimBundleIdentifier[] = \"@identifier@\";
" @ONLY)
endfunction()

# Gives <target> the bundle layout <dir>/<bundle>.vst and writes its Info.plist.
function(_variant_shim_bundle_layout target bundle identifier dir version)
  _variant_shim_root(root)
  set(_VS_EXECUTABLE "${bundle}")
  set(_VS_IDENTIFIER "${identifier}")
  set(_VS_NAME "${bundle}")
  set(_VS_VERSION "${version}")
  set(plist "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle/Info.plist")
  configure_file("${root}/Info.plist.in" "${plist}" @ONLY)

  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${bundle}")
  if(APPLE)
    set(pkginfo "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle/PkgInfo")
    file(WRITE "${pkginfo}" "BNDL????")
    set_target_properties(${target} PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION vst
      MACOSX_BUNDLE_INFO_PLIST "${plist}"
      LIBRARY_OUTPUT_DIRECTORY "${dir}$<0:>")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${pkginfo}" "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/PkgInfo"
      VERBATIM)
  else()
    # The generator expression keeps multi-config generators from adding a
    # per-configuration folder: a bundle's layout is fixed.
    set(contents "${dir}/${bundle}.vst/Contents")
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY "${contents}/${CMAKE_SYSTEM_PROCESSOR}-linux$<0:>")
    # Copied at every build, so that a bundle whose folder was removed since
    # the configure step is whole again.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${plist}" "${contents}/Info.plist"
      VERBATIM)
  endif()
  set_property(TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR "${dir}/${bundle}.vst")
endfunction()

function(variant_shim_add target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PRODUCT;VARIANT;IDENTIFIER_PREFIX;OUTPUT_DIRECTORY;VERSION" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "variant_shim_add: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required PRODUCT VARIANT IDENTIFIER_PREFIX)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "variant_shim_add: ${required} is required")
    endif()
  endforeach()
  _variant_shim_check_text(PRODUCT "${arg_PRODUCT}")
  _variant_shim_check_text(VARIANT "${arg_VARIANT}")
  _variant_shim_check_text(IDENTIFIER_PREFIX "${arg_IDENTIFIER_PREFIX}")
  if(arg_VARIANT MATCHES "[()]")
    message(FATAL_ERROR "variant_shim_add: VARIANT \"${arg_VARIANT}\" must not contain parentheses")
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_VERSION)
    set(arg_VERSION "1.0.0")
  endif()

  _variant_shim_define_libraries()
  _variant_shim_root(root)
  set(bundle "${arg_PRODUCT} (${arg_VARIANT})")
  set(identifier "${arg_IDENTIFIER_PREFIX}.${bundle}.Vst.1")

  # The identifier the shim looks itself up by, the same as its Info.plist's.
  set(identity "${CMAKE_CURRENT_BINARY_DIR}/${target}.identity/shim_identity.cpp")
  _variant_shim_write_identity("${identity}" "${identifier}")

  add_library(${target} MODULE
    "${root}/entry/entry.cpp"
    "${root}/entry/forwarding_state.cpp"
    "${root}/entry/resolve_once_posix.cpp"
    "${root}/resolve/resolve_main_entry.cpp"
    "${identity}")
  _variant_shim_compile_settings(${target})
  target_link_libraries(${target} PRIVATE VariantShim::VariantTag VariantShim::Platform)
  _variant_shim_module_settings(${target})
  _variant_shim_bundle_layout(${target} "${bundle}" "${identifier}" "${arg_OUTPUT_DIRECTORY}" "${arg_VERSION}")
endfunction()

# Link settings of a shim module: its export list is the gatekeeper of the
# ABI, and a symbol left undefined fails the link instead of a host's load.
function(_variant_shim_module_settings target)
  _variant_shim_exports_dir(exports)
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${exports}/exports_apple.txt"
      "LINKER:-dead_strip")
    if(VARIANT_SHIM_NO_UNDEFINED)
      target_link_options(${target} PRIVATE "LINKER:-undefined,error")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}/exports_apple.txt")
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}/exports_linux.map"
      "LINKER:--gc-sections")
    if(VARIANT_SHIM_NO_UNDEFINED)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}/exports_linux.map")
  endif()
endfunction()

function(variant_shim_main_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PRODUCT;IDENTIFIER;OUTPUT_DIRECTORY;VERSION" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "variant_shim_main_bundle: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required PRODUCT IDENTIFIER)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "variant_shim_main_bundle: ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "variant_shim_main_bundle: ${target} is not a target")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "MODULE_LIBRARY")
    message(FATAL_ERROR "variant_shim_main_bundle: ${target} must be a MODULE library, not ${type}")
  endif()
  _variant_shim_check_text(PRODUCT "${arg_PRODUCT}")
  _variant_shim_check_text(IDENTIFIER "${arg_IDENTIFIER}")
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_VERSION)
    set(arg_VERSION "1.0.0")
  endif()
  _variant_shim_bundle_layout(${target} "${arg_PRODUCT}" "${arg_IDENTIFIER}" "${arg_OUTPUT_DIRECTORY}"
    "${arg_VERSION}")
endfunction()

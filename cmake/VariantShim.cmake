# Functions that build VST 2 variant shims, lay out main plug-in bundles and
# install both.
#
#   variant_shim_main_bundle(<target> PRODUCT <Name> IDENTIFIER <id>
#                            [IDENTIFIER_PREFIX <reverse.domain>]
#                            [OUTPUT_DIRECTORY <dir>] [VERSION <x.y.z>])
#
#     Lays out an existing MODULE library target (the vendor's main plug-in,
#     which exports QVPluginMain) as the bundle <dir>/<Name>.vst, and records
#     on <target>, for the shims made from it, the properties
#     VARIANT_SHIM_PRODUCT, VARIANT_SHIM_OUTPUT_DIRECTORY (absolute),
#     VARIANT_SHIM_VERSION and VARIANT_SHIM_IDENTIFIER_PREFIX. The prefix is
#     IDENTIFIER_PREFIX, or else IDENTIFIER without a trailing ".Vst.<n>" and
#     without its last period-separated part ("com.example.Plug" gives
#     "com.example"); an IDENTIFIER without a period gives none.
#
#   variant_shim_add(<target> MAIN <main-target> VARIANT <Tag> [IDENTIFIER <id>])
#   variant_shim_add(<target> PRODUCT <Name> VARIANT <Tag>
#                    IDENTIFIER_PREFIX <reverse.domain> | IDENTIFIER <id>
#                    [OUTPUT_DIRECTORY <dir>] [VERSION <x.y.z>])
#
#     Builds the shim bundle <dir>/<Name> (<Tag>).vst, which a host loads like
#     any plug-in and which hands the host what <Name>.vst, beside it, returns
#     from QVPluginMain for the flags of <Tag> ("Mono", "SC", "Mono SC").
#     With MAIN, <Name>, <dir>, the version and the prefix are those recorded
#     on <main-target>, which may be laid out before or after this call, in
#     this directory or in one processed before this directory's end; the
#     shim's output name and bundle properties are set at that end.
#     Its bundle identifier is IDENTIFIER, or by default
#     "<reverse.domain>.<Name> (<Tag>).Vst.1", both in its Info.plist and
#     compiled into the shim, which finds itself by it. A tag that contains
#     neither "Mono" nor "SC" is refused: it would give flags 0, the main
#     plug-in's own variant.
#
#   variant_shim_install(<target>... [DESTINATION <dir>] [COMPONENT <c>])
#
#     Installs the whole bundles of main plug-ins and shims made by the two
#     functions above, into <dir> (by default /Library/Audio/Plug-Ins/VST on
#     macOS, VstPlugins under the install prefix on Windows and lib/vst under
#     it elsewhere).
#
# <dir> defaults to the current binary directory, VERSION to 1.0.0. Names,
# tags and identifiers are printable ASCII without " \ / < > & $ @ ; and
# without a space at either end; a tag holds no parentheses. VERSION is one
# to three period-separated non-negative integers. On Linux a bundle is
#   <Name>.vst/Contents/Info.plist
#   <Name>.vst/Contents/<processor>-linux/<Name>.so
# on macOS it is a real loadable bundle with Info.plist and PkgInfo, and on
# Windows it is the DLL <Name>.dll, whose version resource declares the
# identifier (as "BundleIdentifier"), the name and the version. The folder of
# a bundle in the build tree (the DLL on Windows) is its target's
# VARIANT_SHIM_BUNDLE_DIR.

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

# The build policy of every target of ours, shims and tools and tests alike:
# C++17, the warnings, hidden visibility (a module exports what its export
# list names, an executable what it marks for export) and the folder that
# holds entry/, resolve/ and platform/ on the include path. Link it PRIVATE.
function(_variant_shim_define_build_policy)
  if(TARGET variant_shim_build_policy)
    return()
  endif()
  _variant_shim_root(root)
  add_library(variant_shim_build_policy INTERFACE)
  target_compile_features(variant_shim_build_policy INTERFACE cxx_std_17)
  target_include_directories(variant_shim_build_policy INTERFACE "${root}")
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
#   include/variant_shim_exports.h   variant_shim::kShimExports, for C++, and
#                        kShimExportsWindows, what a Windows shim DLL exports
#   exports_windows.def  the module definition file of a Windows shim DLL
#   exports_windows.txt  the names that DLL exports, one a line
# On Windows main_macho's code is exported as `main`, that system's older
# entry name, which C++ cannot give a function itself. GetPluginFactory,
# bundleEntry and bundleExit stay out: a VST 3 host on Windows looks for its
# modules in .vst3 files, never in a .dll, so a shim has no need to answer it.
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
  set(def "")
  set(windows "")
  set(cxx_windows "")
  foreach(name IN LISTS names)
    string(APPEND plain "${name}\n")
    string(APPEND gnu "    ${name};\n")
    string(APPEND apple "_${name}\n")
    string(APPEND cxx "    \"${name}\",\n")
    if(name STREQUAL "main_macho")
      string(APPEND def "  main=${name}\n")
      string(APPEND windows "main\n")
      string(APPEND cxx_windows "    \"main\",\n")
    elseif(NOT name MATCHES "^(GetPluginFactory|bundleEntry|bundleExit)$")
      string(APPEND def "  ${name}\n")
      string(APPEND windows "${name}\n")
      string(APPEND cxx_windows "    \"${name}\",\n")
    endif()
  endforeach()
  # file(CONFIGURE) rewrites a file only when its text changes, so that an
  # unchanged list relinks nothing.
  file(CONFIGURE OUTPUT "${dir}/exports.txt" CONTENT "${plain}")
  file(CONFIGURE OUTPUT "${dir}/exports_apple.txt" CONTENT "${apple}")
  file(CONFIGURE OUTPUT "${dir}/exports_windows.txt" CONTENT "${windows}")
  file(CONFIGURE OUTPUT "${dir}/exports_windows.def" CONTENT
"; Generated from the shim's export list (cmake/VariantShim.cmake): the whole
; ABI of a Windows shim DLL.
EXPORTS
${def}")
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

// What a Windows shim DLL exports of them, under the names it exports them by
// (exports_windows.def).
inline constexpr const char* kShimExportsWindows[] = {
${cxx_windows}};

}  // namespace variant_shim
")
endfunction()

# The libraries that every shim links, made once per build: the tag parser,
# and the platform operations (our own layer on Linux, CoreFoundation on macOS).
function(_variant_shim_define_libraries)
  if(TARGET variant_shim_tag)
    return()
  endif()
  _variant_shim_require_cxx(VariantShim)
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
  _variant_shim_deployment_target(variant_shim_tag)
  target_include_directories(variant_shim_tag INTERFACE "${root}")
  add_library(VariantShim::VariantTag ALIAS variant_shim_tag)

  if(APPLE)
    add_library(variant_shim_platform STATIC
      "${root}/platform/apple/bundle_layout.cpp"
      "${root}/platform/apple/own_bundle.cpp"
      "${root}/platform/posix/file_identity.cpp")
    _variant_shim_compile_settings(variant_shim_platform)
    _variant_shim_size_settings(variant_shim_platform)
    _variant_shim_deployment_target(variant_shim_platform)
    target_link_libraries(variant_shim_platform PUBLIC "-framework CoreFoundation")
  elseif(WIN32)
    add_library(variant_shim_platform STATIC
      "${root}/platform/windows/bundle_layout.cpp"
      "${root}/platform/windows/corefoundation.cpp"
      "${root}/platform/windows/own_bundle.cpp"
      "${root}/platform/windows/text.cpp")
    _variant_shim_compile_settings(variant_shim_platform)
    _variant_shim_size_settings(variant_shim_platform)
  else()
    add_library(variant_shim_platform STATIC
      "${root}/platform/linux/bundle_layout.cpp"
      "${root}/platform/linux/corefoundation.cpp"
      "${root}/platform/linux/info_plist.cpp"
      "${root}/platform/linux/own_bundle.cpp"
      "${root}/platform/posix/file_identity.cpp")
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

# Where a bundle's executable lies below <Name>.vst/Contents, and the ending of
# its file name: Contents/MacOS/<Name> on macOS, as CFBundle expects it, and
# Contents/<processor>-linux/<Name>.so, the layout of Linux VST 3 bundles.
function(_variant_shim_executable_layout folder suffix)
  if(APPLE)
    set(${folder} "MacOS" PARENT_SCOPE)
    set(${suffix} "" PARENT_SCOPE)
  else()
    set(${folder} "${CMAKE_SYSTEM_PROCESSOR}-linux" PARENT_SCOPE)
    set(${suffix} ".so" PARENT_SCOPE)
  endif()
endfunction()

# Gives <target> the bundle layout <dir>/<bundle>.vst and writes its Info.plist;
# on Windows makes it <dir>/<bundle>.dll with its version resource.
function(_variant_shim_bundle_layout target bundle identifier dir version)
  if(WIN32)
    _variant_shim_windows_layout(${target} "${bundle}" "${identifier}" "${dir}" "${version}")
    return()
  endif()
  _variant_shim_root(root)
  set(_VS_EXECUTABLE "${bundle}")
  set(_VS_IDENTIFIER "${identifier}")
  set(_VS_NAME "${bundle}")
  set(_VS_VERSION "${version}")
  set(plist "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle/Info.plist")
  configure_file("${root}/Info.plist.in" "${plist}" @ONLY)

  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${bundle}")
  if(APPLE)
    # A MODULE that is a BUNDLE links with -bundle into
    # <dir>/<bundle>.vst/Contents/MacOS/<bundle>. CMake writes the Info.plist
    # there when it generates; the copies below restore both files at every
    # build, so that a bundle whose folder was removed since is whole again.
    set(pkginfo "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle/PkgInfo")
    file(CONFIGURE OUTPUT "${pkginfo}" CONTENT "BNDL????")
    set_target_properties(${target} PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION vst
      MACOSX_BUNDLE_INFO_PLIST "${plist}"
      LIBRARY_OUTPUT_DIRECTORY "${dir}$<0:>")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${plist}" "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/Info.plist"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${pkginfo}" "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/PkgInfo"
      VERBATIM)
  else()
    _variant_shim_executable_layout(folder suffix)
    # The generator expression keeps multi-config generators from adding a
    # per-configuration folder: a bundle's layout is fixed.
    set(contents "${dir}/${bundle}.vst/Contents")
    set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX "${suffix}"
      LIBRARY_OUTPUT_DIRECTORY "${contents}/${folder}$<0:>")
    # Copied at every build, so that a bundle whose folder was removed since
    # the configure step is whole again.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${plist}" "${contents}/Info.plist"
      VERBATIM)
  endif()
  set_property(TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR "${dir}/${bundle}.vst")
endfunction()

# Windows: <target> becomes the DLL <dir>/<name>.dll (no "lib" prefix, and
# no per-configuration folder), with a version resource that declares the
# identifier as "BundleIdentifier", by which a shim finds its own DLL among
# the loaded modules, and the name and version that Windows shows in the
# file's properties.
function(_variant_shim_windows_layout target name identifier dir version)
  _variant_shim_root(root)
  string(REGEX MATCHALL "[0-9]+" numbers "${version}")
  list(APPEND numbers 0 0 0 0)
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," _VS_VERSION_NUMBERS)
  set(_VS_IDENTIFIER "${identifier}")
  set(_VS_NAME "${name}")
  set(_VS_VERSION "${version}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources/version.rc")
  configure_file("${root}/VersionInfo.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}"
    PREFIX ""
    SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY "${dir}$<0:>")
  set_property(TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR "${dir}/${name}.dll")
endfunction()

# The one argument parser of variant_shim_add and variant_shim_main_bundle. A
# macro, so that it reads the calling function's own arguments (an empty value
# stays an argument) and leaves arg_<KEYWORD> in its scope; <accepted> lists
# the keywords that <command> takes. Each value is checked here, by the rule
# of its keyword, whichever function it was given to.
macro(_variant_shim_parse_arguments command accepted)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "MAIN;PRODUCT;VARIANT;IDENTIFIER;IDENTIFIER_PREFIX;OUTPUT_DIRECTORY;VERSION" "")
  # An empty OUTPUT_DIRECTORY or VERSION (`VERSION ${PROJECT_VERSION}` in a
  # project without a version) stands for the default, as it always has.
  foreach(_variant_shim_keyword OUTPUT_DIRECTORY VERSION)
    list(REMOVE_ITEM arg_KEYWORDS_MISSING_VALUES ${_variant_shim_keyword})
    if(DEFINED arg_${_variant_shim_keyword} AND "${arg_${_variant_shim_keyword}}" STREQUAL "")
      unset(arg_${_variant_shim_keyword})
    endif()
  endforeach()
  _variant_shim_check_arguments(${command} "${accepted}")
endmacro()

function(_variant_shim_check_arguments command accepted)
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${command}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${command}: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  foreach(keyword MAIN PRODUCT VARIANT IDENTIFIER IDENTIFIER_PREFIX OUTPUT_DIRECTORY VERSION)
    if(DEFINED arg_${keyword} AND NOT keyword IN_LIST accepted)
      message(FATAL_ERROR "${command}: ${keyword} is not an argument of ${command}")
    endif()
  endforeach()
  foreach(keyword PRODUCT VARIANT IDENTIFIER IDENTIFIER_PREFIX)
    if(DEFINED arg_${keyword})
      _variant_shim_check_text(${keyword} "${arg_${keyword}}")
    endif()
  endforeach()
  # The shim reads the last "(" ... ")" group of its own path as its tag, so
  # a tag with a parenthesis of its own would be cut apart.
  if(arg_VARIANT MATCHES "[()]")
    message(FATAL_ERROR "${command}: VARIANT \"${arg_VARIANT}\" must not contain parentheses: "
      "the shim takes the last \"(\" ... \")\" group of its folder name as its tag")
  endif()
  # CFBundleVersion's form; anything else would also reach the Info.plist's
  # XML (and on Apple CMake's second pass over it) unescaped.
  if(DEFINED arg_VERSION AND NOT arg_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${command}: VERSION \"${arg_VERSION}\" must be one to three period-separated "
      "non-negative integers, such as 1, 1.2 or 1.2.3 (the form of CFBundleVersion)")
  endif()
endfunction()

# Refuses a tag that gives no flag. The shim sets kVariantMono for a tag that
# contains "Mono" and kVariantSC for one that contains "SC", case-sensitively
# (StripVariantTag, resolve/strip_variant_tag.cpp); with neither, the host
# gets the main plug-in's own variant (flags 0) under the shim's name, a
# second copy of the main plug-in. A word that differs from "Mono" or "SC"
# only in case is named, with the tag as the shim would read it: an error
# where the tag gives no flag, a warning where it gives the other one only.
function(_variant_shim_check_variant_flags command variant)
  string(REGEX MATCHALL "[A-Za-z0-9]+|[^A-Za-z0-9]+" pieces "${variant}")
  set(suggestion "")
  set(miscased "")
  foreach(piece IN LISTS pieces)
    string(TOLOWER "${piece}" lower)
    if(lower STREQUAL "mono" AND NOT piece STREQUAL "Mono")
      set(piece Mono)
      list(APPEND miscased "${lower}")
    elseif(lower STREQUAL "sc" AND NOT piece STREQUAL "SC")
      set(piece SC)
      list(APPEND miscased "${lower}")
    endif()
    string(APPEND suggestion "${piece}")
  endforeach()
  set(hint "")
  if(miscased)
    set(hint " Did you mean VARIANT \"${suggestion}\"?")
  endif()
  string(FIND "${variant}" "Mono" mono)
  string(FIND "${variant}" "SC" sc)
  if(mono EQUAL -1 AND sc EQUAL -1)
    message(FATAL_ERROR "${command}: VARIANT \"${variant}\" gives the shim no flag: the shim sets Mono (1) "
      "for a tag that contains \"Mono\" and SC (2) for one that contains \"SC\", case-sensitively, and with "
      "neither the host would get the main plug-in's own variant (flags 0) under the shim's name.${hint}")
  elseif(miscased)
    list(JOIN miscased "\" and \"" miscased)
    message(WARNING "${command}: in VARIANT \"${variant}\" the shim reads tags case-sensitively, so "
      "\"${miscased}\" gives no flag.${hint}")
  endif()
endfunction()

# The shim is C++: in a project that enabled only C, CMake would stop later
# with "can not determine linker language". CMAKE_CXX_COMPILER_LOADED is set
# in the directory that enabled C++ and below it, which is where a target
# with C++ sources may be made.
function(_variant_shim_require_cxx command)
  if(NOT CMAKE_CXX_COMPILER_LOADED)
    message(FATAL_ERROR "${command}: the variant shim is built from C++ sources, and C++ is not enabled "
      "in this directory: enable it in your top-level CMakeLists.txt, e.g. project(<name> LANGUAGES C CXX)")
  endif()
endfunction()

function(variant_shim_add target)
  _variant_shim_parse_arguments(variant_shim_add
    "MAIN;PRODUCT;VARIANT;IDENTIFIER;IDENTIFIER_PREFIX;OUTPUT_DIRECTORY;VERSION")
  if(DEFINED arg_VARIANT)
    _variant_shim_check_variant_flags(variant_shim_add "${arg_VARIANT}")
  endif()
  _variant_shim_add_parsed(variant_shim_add ${target})
endfunction()

# variant_shim_add without the check that the tag gives a flag: for tests of
# the shim's own rule for a tag that names no variant (stripped, flags 0).
function(_variant_shim_add_without_flag_check target)
  _variant_shim_parse_arguments(variant_shim_add
    "MAIN;PRODUCT;VARIANT;IDENTIFIER;IDENTIFIER_PREFIX;OUTPUT_DIRECTORY;VERSION")
  _variant_shim_add_parsed(variant_shim_add ${target})
endfunction()

# Makes the shim from the arg_<KEYWORD> values of the calling function.
function(_variant_shim_add_parsed command target)
  if(NOT DEFINED arg_VARIANT)
    message(FATAL_ERROR "${command}: VARIANT is required")
  endif()
  if(DEFINED arg_MAIN)
    foreach(keyword PRODUCT IDENTIFIER_PREFIX OUTPUT_DIRECTORY VERSION)
      if(DEFINED arg_${keyword})
        message(FATAL_ERROR "${command}: ${keyword} comes from MAIN ${arg_MAIN}; give it to "
          "variant_shim_main_bundle(${arg_MAIN} ...) instead")
      endif()
    endforeach()
    _variant_shim_require_cxx(${command})
    _variant_shim_shim_module(${target})
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_MAIN "${arg_MAIN}")
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_VARIANT "${arg_VARIANT}")
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_IDENTIFIER "${arg_IDENTIFIER}")
    # At this directory's end, when the main target may have been laid out.
    # The target name is the only argument: CMake allows no brackets in it.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _variant_shim_finish_from_main [[${target}]])")
    return()
  endif()

  if(NOT DEFINED arg_PRODUCT)
    message(FATAL_ERROR "${command}: PRODUCT is required, or MAIN <main-target>")
  endif()
  if(NOT DEFINED arg_IDENTIFIER_PREFIX AND NOT DEFINED arg_IDENTIFIER)
    message(FATAL_ERROR "${command}: IDENTIFIER_PREFIX (or IDENTIFIER) is required with PRODUCT")
  endif()
  if(NOT DEFINED arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_filename_component(dir "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "1.0.0")
  endif()
  _variant_shim_require_cxx(${command})
  _variant_shim_shim_module(${target})
  _variant_shim_shim_bundle(${target} "${arg_PRODUCT}" "${arg_VARIANT}" "${arg_IDENTIFIER_PREFIX}"
    "${arg_IDENTIFIER}" "${dir}" "${arg_VERSION}")
endfunction()

# The shim's module, without its identity and bundle layout.
function(_variant_shim_shim_module target)
  _variant_shim_define_libraries()
  _variant_shim_root(root)
  if(WIN32)
    set(resolve_once "${root}/entry/resolve_once_windows.cpp")
  else()
    set(resolve_once "${root}/entry/resolve_once_posix.cpp")
  endif()
  add_library(${target} MODULE
    "${root}/entry/entry.cpp"
    "${root}/entry/forwarding_state.cpp"
    "${resolve_once}"
    "${root}/resolve/resolve_main_entry.cpp")
  _variant_shim_compile_settings(${target})
  target_link_libraries(${target} PRIVATE VariantShim::VariantTag VariantShim::Platform)
  _variant_shim_module_settings(${target})
  if(WIN32)
    # A module definition file among the sources is the linker's export list,
    # for MinGW and MSVC alike.
    _variant_shim_exports_dir(exports)
    target_sources(${target} PRIVATE "${exports}/exports_windows.def")
  endif()
endfunction()

# Gives the shim its identity and its bundle <dir>/<product> (<variant>).vst.
# An empty <identifier> stands for the default one, made from <prefix>.
function(_variant_shim_shim_bundle target product variant prefix identifier dir version)
  set(bundle "${product} (${variant})")
  if(identifier STREQUAL "")
    set(identifier "${prefix}.${bundle}.Vst.1")
  endif()
  # The identifier the shim looks itself up by, the same as its Info.plist's.
  set(identity "${CMAKE_CURRENT_BINARY_DIR}/${target}.identity/shim_identity.cpp")
  _variant_shim_write_identity("${identity}" "${identifier}")
  target_sources(${target} PRIVATE "${identity}")
  _variant_shim_bundle_layout(${target} "${bundle}" "${identifier}" "${dir}" "${version}")
endfunction()

# Deferred to the end of the shim's directory by variant_shim_add(... MAIN):
# takes the product, folder, version and prefix from the main target.
function(_variant_shim_finish_from_main target)
  # get_property, not get_target_property: a value such as "Off" or "0" is a
  # name like any other here, and an unset IDENTIFIER reads as empty.
  get_property(main TARGET ${target} PROPERTY _VARIANT_SHIM_MAIN)
  get_property(variant TARGET ${target} PROPERTY _VARIANT_SHIM_VARIANT)
  get_property(identifier TARGET ${target} PROPERTY _VARIANT_SHIM_IDENTIFIER)
  if(NOT TARGET ${main})
    message(FATAL_ERROR "variant_shim_add(${target}): MAIN ${main} is not a target at the end of "
      "${CMAKE_CURRENT_SOURCE_DIR}: define it there, or in a directory processed before")
  endif()
  get_target_property(aliased ${main} ALIASED_TARGET)
  if(aliased)
    set(main ${aliased})
  endif()
  get_property(laid_out TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT SET)
  if(NOT laid_out)
    message(FATAL_ERROR "variant_shim_add(${target}): MAIN ${main} is not laid out as a main bundle: "
      "call variant_shim_main_bundle(${main} ...) in ${CMAKE_CURRENT_SOURCE_DIR} or in a directory "
      "processed before its end")
  endif()
  get_property(product TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT)
  get_property(dir TARGET ${main} PROPERTY VARIANT_SHIM_OUTPUT_DIRECTORY)
  get_property(version TARGET ${main} PROPERTY VARIANT_SHIM_VERSION)
  get_property(prefix TARGET ${main} PROPERTY VARIANT_SHIM_IDENTIFIER_PREFIX)
  if(identifier STREQUAL "" AND prefix STREQUAL "")
    get_property(main_identifier TARGET ${main} PROPERTY VARIANT_SHIM_IDENTIFIER)
    message(FATAL_ERROR "variant_shim_add(${target}): no identifier prefix comes from MAIN ${main}, whose "
      "IDENTIFIER \"${main_identifier}\" has no period: give variant_shim_main_bundle(${main} ...) "
      "IDENTIFIER_PREFIX, or give this shim IDENTIFIER")
  endif()
  _variant_shim_shim_bundle(${target} "${product}" "${variant}" "${prefix}" "${identifier}" "${dir}"
    "${version}")
endfunction()

# Link settings of a shim module: its export list is the gatekeeper of the
# ABI, and a symbol left undefined fails the link instead of a host's load.
function(_variant_shim_module_settings target)
  _variant_shim_exports_dir(exports)
  if(WIN32)
    # The export list is the shim's module definition file (its sources).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # The DLL needs only the system's own DLLs: GCC's runtime libraries and
      # the thread library of a POSIX-threads toolchain are linked in.
      target_link_options(${target} PRIVATE -static "LINKER:--gc-sections")
      target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    endif()
  elseif(APPLE)
    _variant_shim_deployment_target(${target})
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
  _variant_shim_parse_arguments(variant_shim_main_bundle
    "PRODUCT;IDENTIFIER;IDENTIFIER_PREFIX;OUTPUT_DIRECTORY;VERSION")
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
  if(NOT DEFINED arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # Absolute, so that a shim in another directory lands beside it.
  get_filename_component(dir "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "1.0.0")
  endif()
  if(DEFINED arg_IDENTIFIER_PREFIX)
    set(prefix "${arg_IDENTIFIER_PREFIX}")
  else()
    string(REGEX REPLACE "\\.Vst\\.[0-9]+$" "" prefix "${arg_IDENTIFIER}")
    if(prefix MATCHES "\\.")
      string(REGEX REPLACE "\\.[^.]*$" "" prefix "${prefix}")
    else()
      set(prefix "")
    endif()
  endif()
  _variant_shim_bundle_layout(${target} "${arg_PRODUCT}" "${arg_IDENTIFIER}" "${dir}" "${arg_VERSION}")
  set_target_properties(${target} PROPERTIES
    VARIANT_SHIM_PRODUCT "${arg_PRODUCT}"
    VARIANT_SHIM_IDENTIFIER "${arg_IDENTIFIER}"
    VARIANT_SHIM_IDENTIFIER_PREFIX "${prefix}"
    VARIANT_SHIM_OUTPUT_DIRECTORY "${dir}"
    VARIANT_SHIM_VERSION "${arg_VERSION}")
endfunction()

# The folder that variant_shim_install uses when given no DESTINATION: where
# the system's hosts look for VST 2 plug-ins of every user.
function(_variant_shim_default_install_destination out)
  if(APPLE)
    set(${out} "/Library/Audio/Plug-Ins/VST" PARENT_SCOPE)
  elseif(WIN32)
    # Relative: <prefix>/VstPlugins, with a prefix such as
    # C:/Program Files/Steinberg or C:/Program Files/Common Files.
    set(${out} "VstPlugins" PARENT_SCOPE)
  else()
    set(${out} "lib/vst" PARENT_SCOPE)
  endif()
endfunction()

# Install rules for one bundle made by the functions above. Generator
# expressions, because a shim made with MAIN gets its bundle at the end of
# its directory, which may come after this call.
function(_variant_shim_install_bundle target destination)
  if(APPLE)
    # A bundle module installs as its whole .vst folder: the executable,
    # Info.plist and PkgInfo.
    install(TARGETS ${target} LIBRARY DESTINATION "${destination}" ${ARGN})
  elseif(WIN32)
    # The DLL is the whole bundle: its version resource is inside it.
    install(TARGETS ${target} LIBRARY DESTINATION "${destination}" ${ARGN})
  else()
    # install(TARGETS) for the binary, so that the build tree's run path is
    # not shipped; the Info.plist from the built bundle, beside it.
    set(bundle_dir "$<TARGET_PROPERTY:${target},VARIANT_SHIM_BUNDLE_DIR>")
    set(bundle "${destination}/$<PATH:GET_FILENAME,${bundle_dir}>")
    install(TARGETS ${target}
      LIBRARY DESTINATION "${bundle}/$<PATH:RELATIVE_PATH,$<TARGET_FILE_DIR:${target}>,${bundle_dir}>" ${ARGN})
    install(FILES "${bundle_dir}/Contents/Info.plist" DESTINATION "${bundle}/Contents" ${ARGN})
  endif()
endfunction()

function(variant_shim_install)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DESTINATION;COMPONENT" "")
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "variant_shim_install: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "variant_shim_install: no target given")
  endif()
  if(NOT DEFINED arg_DESTINATION)
    _variant_shim_default_install_destination(arg_DESTINATION)
  endif()
  set(component "")
  if(DEFINED arg_COMPONENT)
    set(component COMPONENT "${arg_COMPONENT}")
  endif()
  foreach(target IN LISTS arg_UNPARSED_ARGUMENTS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "variant_shim_install: ${target} is not a target")
    endif()
    get_property(laid_out TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR SET)
    get_property(from_main TARGET ${target} PROPERTY _VARIANT_SHIM_MAIN SET)
    if(NOT laid_out AND NOT from_main)
      message(FATAL_ERROR "variant_shim_install: ${target} is not a bundle: make it with variant_shim_add, "
        "or lay it out with variant_shim_main_bundle before installing it")
    endif()
    _variant_shim_install_bundle(${target} "${arg_DESTINATION}" ${component})
  endforeach()
endfunction()

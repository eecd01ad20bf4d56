# A shim: its module, linked to export its export list and nothing else; its
# identity, compiled in; and, for a shim made from its main target, the
# settings taken from that target at the end of the shim's directory.

include_guard(GLOBAL)

# Makes the shim from the arg_<KEYWORD> values of the calling function.
function(_variant_shim_add_parsed command target)
  if(NOT DEFINED arg_VARIANT)
    message(FATAL_ERROR "${command}: VARIANT is required")
  endif()
  if(DEFINED arg_MAIN)
    foreach(keyword PRODUCT IDENTIFIER_PREFIX OUTPUT_DIRECTORY VERSION LAYOUT)
      if(DEFINED arg_${keyword})
        message(FATAL_ERROR "${command}: ${keyword} comes from MAIN ${arg_MAIN}; give it to "
          "variant_shim_main_bundle(${arg_MAIN} ...) instead")
      endif()
    endforeach()
    _variant_shim_require_cxx(${command})
    _variant_shim_shim_module(${target})
    _variant_shim_call_site(${command} ${target} site)
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_CALL "${site}")
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_MAIN "${arg_MAIN}")
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_VARIANT "${arg_VARIANT}")
    set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_IDENTIFIER "${arg_IDENTIFIER}")
    _variant_shim_register(SHIMS ${target})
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
  _variant_shim_default_folder_and_version()
  _variant_shim_require_cxx(${command})
  _variant_shim_shim_module(${target})
  _variant_shim_shim_bundle(${target} "${arg_PRODUCT}" "${arg_VARIANT}" "${arg_IDENTIFIER_PREFIX}"
    "${arg_IDENTIFIER}" "${arg_OUTPUT_DIRECTORY}" "${arg_VERSION}" ${arg_LAYOUT})
  # Where it will look for its main bundle, for the checks at the end.
  set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_PRODUCT "${arg_PRODUCT}")
  set_property(TARGET ${target} PROPERTY _VARIANT_SHIM_DIR "${arg_OUTPUT_DIRECTORY}")
  _variant_shim_register(SHIMS ${target})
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
  # The platform library comes with the layout (_variant_shim_shim_bundle).
  target_link_libraries(${target} PRIVATE VariantShim::VariantTag)
  _variant_shim_module_settings(${target})
  if(WIN32)
    # A module definition file among the sources is the linker's export list,
    # for MinGW and MSVC alike.
    _variant_shim_exports_dir(exports)
    target_sources(${target} PRIVATE "${exports}/exports_windows.def")
  endif()
endfunction()

# Gives the shim its identity and its bundle <dir>/<product> (<variant>).vst,
# or in the Linux file layout the file <dir>/<product> (<variant>).so. An
# empty <identifier> stands for the default one, made from <prefix>.
function(_variant_shim_shim_bundle target product variant prefix identifier dir version layout)
  set(bundle "${product} (${variant})")
  if(identifier STREQUAL "")
    set(identifier "${prefix}.${bundle}.Vst.1")
  endif()
  # The identifier the shim looks itself up by, the same as its Info.plist's
  # or, in the Linux file layout, the same as its identifier note's.
  set(identity "${CMAKE_CURRENT_BINARY_DIR}/${target}.identity/shim_identity.cpp")
  set(note "")
  if(LINUX AND layout STREQUAL "FILE")
    set(note NOTE)
  endif()
  _variant_shim_write_identity("${identity}" "${identifier}" ${note})
  target_sources(${target} PRIVATE "${identity}")
  _variant_shim_platform_library(platform ${layout})
  target_link_libraries(${target} PRIVATE ${platform})
  _variant_shim_bundle_layout(${target} "${bundle}" "${identifier}" "${dir}" "${version}" ${layout})
endfunction()

# Sets <out> to where the list file being processed calls <command> for
# <target>, as "<file>:<line>", for the errors found only at the end of the
# directory, where CMake names no line of the call ("DEFERRED"). Inside a
# function CMAKE_CURRENT_LIST_LINE is the function's own line, not the
# caller's, so the call is looked up in the file's text: the call that names
# <target> literally, or else the file's only call of <command>. Where
# neither is found (a name from a variable, in a file with several calls),
# <out> is the file alone; inside cmake_language(EVAL) it is what CMake
# names the file there, "<file>:<line>:EVAL", which holds the line.
function(_variant_shim_call_site command target out)
  set(file "${CMAKE_CURRENT_LIST_FILE}")
  set(${out} "${file}" PARENT_SCOPE)
  if(NOT EXISTS "${file}")
    return()
  endif()
  file(READ "${file}" text)
  string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" name "${target}")
  set(call "[ \t]*${command}[ \t]*\\(")
  if(text MATCHES "^(.*\n)?${call}[ \t\n]*${name}[ \t\n)]")
    set(before "${CMAKE_MATCH_1}")
  else()
    string(REGEX MATCHALL "(^|\n)${call}" calls "${text}")
    list(LENGTH calls count)
    if(NOT count EQUAL 1 OR NOT text MATCHES "^(.*\n)?${call}")
      return()
    endif()
    set(before "${CMAKE_MATCH_1}")
  endif()
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines line)
  math(EXPR line "${line} + 1")
  set(${out} "${file}:${line}" PARENT_SCOPE)
endfunction()

# Deferred to the end of the shim's directory by variant_shim_add(... MAIN):
# takes the product, folder, version, prefix and layout from the main target.
function(_variant_shim_finish_from_main target)
  # get_property, not get_target_property: a value such as "Off" or "0" is a
  # name like any other here, and an unset IDENTIFIER reads as empty.
  get_property(main TARGET ${target} PROPERTY _VARIANT_SHIM_MAIN)
  get_property(variant TARGET ${target} PROPERTY _VARIANT_SHIM_VARIANT)
  get_property(identifier TARGET ${target} PROPERTY _VARIANT_SHIM_IDENTIFIER)
  # The call, in each message: CMake's own trace ends at "DEFERRED".
  get_property(site TARGET ${target} PROPERTY _VARIANT_SHIM_CALL)
  set(call "variant_shim_add(${target}) at ${site}")
  _variant_shim_require_main_bundle("${call}" ${main} main LABEL "MAIN "
    NOT_TARGET " at the end of ${CMAKE_CURRENT_SOURCE_DIR}: define it there, or in a directory processed before"
    NOT_LAID_OUT " in ${CMAKE_CURRENT_SOURCE_DIR} or in a directory processed before its end")
  get_property(product TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT)
  get_property(dir TARGET ${main} PROPERTY VARIANT_SHIM_OUTPUT_DIRECTORY)
  get_property(version TARGET ${main} PROPERTY VARIANT_SHIM_VERSION)
  get_property(prefix TARGET ${main} PROPERTY VARIANT_SHIM_IDENTIFIER_PREFIX)
  get_property(layout TARGET ${main} PROPERTY VARIANT_SHIM_LAYOUT)
  if(identifier STREQUAL "" AND prefix STREQUAL "")
    get_property(main_identifier TARGET ${main} PROPERTY VARIANT_SHIM_IDENTIFIER)
    message(FATAL_ERROR "${call}: no identifier prefix comes from MAIN ${main}, whose "
      "IDENTIFIER \"${main_identifier}\" has no period: give variant_shim_main_bundle(${main} ...) "
      "IDENTIFIER_PREFIX, or give this shim IDENTIFIER")
  endif()
  _variant_shim_check_bundle_name("${call}" "${product}" "${variant}")
  _variant_shim_shim_bundle(${target} "${product}" "${variant}" "${prefix}" "${identifier}" "${dir}"
    "${version}" ${layout})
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
  elseif(LINUX)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}/exports_linux.map"
      "LINKER:--gc-sections")
    if(VARIANT_SHIM_NO_UNDEFINED)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}/exports_linux.map")
  endif()
endfunction()

# Writes the source file that defines kShimBundleIdentifier. With NOTE, for
# a Linux shim in the file layout, it also defines the identifier note
# (platform/linux/identifier_note.h): constant data that the link keeps in a
# PT_NOTE segment, also under --gc-sections, which keeps every note. Aligned
# to 4 bytes by hand: the compiler would align an object of its size more
# widely, and the notes of a segment lie 4 bytes apart.
function(_variant_shim_write_identity file identifier)
  set(note "")
  if(ARGV2 STREQUAL "NOTE")
    set(note "
// The same identifier, as the note by which the Linux layer tells this file
// for a bundle of its own among the loaded objects.
#include \"platform/linux/identifier_note.h\"
[[gnu::section(VARIANT_SHIM_IDENTIFIER_NOTE_SECTION), gnu::used]] alignas(4) constexpr auto kShimIdentifierNote =
    variant_shim::MakeIdentifierNote(kShimBundleIdentifier);
")
  endif()
  file(CONFIGURE OUTPUT "${file}" CONTENT
"// Generated by the build: this shim bundle's own identifier.
#include \"resolve/shim_identity.h\"
extern constexpr char kShimBundleIdentifier[] = \"@identifier@\";
@note@" @ONLY)
endfunction()

# Functions that build VST 2 variant shims, lay out main plug-in bundles,
# install both and test them: the four below are the whole interface. A function whose
# name begins with an underscore is private, part of the machinery in
# VariantShim/ beside this file: it may change in any release, and a project
# must not call it.
#
#   variant_shim_main_bundle(<target> PRODUCT <Name> IDENTIFIER <id>
#                            [IDENTIFIER_PREFIX <reverse.domain>]
#                            [OUTPUT_DIRECTORY <dir>] [VERSION <x.y.z>]
#                            [LAYOUT BUNDLE|FILE])
#
#     Lays out an existing MODULE library target (the vendor's main plug-in,
#     which exports QVPluginMain) as the bundle <dir>/<Name>.vst, and records
#     on <target>, for the shims made from it, the properties
#     VARIANT_SHIM_PRODUCT, VARIANT_SHIM_OUTPUT_DIRECTORY (absolute),
#     VARIANT_SHIM_VERSION, VARIANT_SHIM_IDENTIFIER_PREFIX and
#     VARIANT_SHIM_LAYOUT. On Linux it links <target> with
#     -Bsymbolic-functions, so that the main's calls to its own exported
#     functions reach its own even where a host has loaded a shim, whose
#     entries bear the same names, RTLD_GLOBAL. LAYOUT FILE makes it the plain file <dir>/<Name>.so
#     on Linux, the way Linux VST 2 plug-ins ship; BUNDLE, the default on
#     Linux and macOS, the folder. macOS refuses FILE (a Mac plug-in is a
#     bundle) and Windows BUNDLE (a Windows VST 2 plug-in is a DLL, which is
#     the FILE layout and its default). The prefix is
#     IDENTIFIER_PREFIX, or else IDENTIFIER without a trailing ".Vst.<n>" and
#     without its last period-separated part ("com.example.Plug" gives
#     "com.example"); an IDENTIFIER without a period gives none. Its build
#     fails where the linked binary does not export QVPluginMain as code of
#     its own (read with the toolchain's nm, or objdump on Windows, where a
#     forwarded export counts as missing), naming VARIANT_SHIM_MAIN_EXPORT.
#
#   variant_shim_add(<target> MAIN <main-target> VARIANT <Tag> [IDENTIFIER <id>])
#   variant_shim_add(<target> PRODUCT <Name> VARIANT <Tag>
#                    IDENTIFIER_PREFIX <reverse.domain> | IDENTIFIER <id>
#                    [OUTPUT_DIRECTORY <dir>] [VERSION <x.y.z>]
#                    [LAYOUT BUNDLE|FILE])
#
#     Builds the shim bundle <dir>/<Name> (<Tag>).vst, which a host loads like
#     any plug-in and which hands the host what <Name>.vst, beside it, returns
#     from QVPluginMain for the flags of <Tag> ("Mono", "SC", "Mono SC").
#     In the Linux file layout it is the file <dir>/<Name> (<Tag>).so, which
#     declares its identifier in an ELF note instead of an Info.plist.
#     With MAIN, <Name>, <dir>, the version, the prefix and the layout are those recorded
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
#     it elsewhere); the files of the file layout flat into <dir>.
#
#   variant_shim_add_product_test(<main-target> [NAME <test>])
#
#     Adds the CTest test <test> (by default "<main-target>.variant_shim_product")
#     that runs variant-shim-probe --strict, in one call, over the bundle of
#     <main-target> and of every shim of it that this build lays out (made
#     with MAIN, or of the explicit form with the main's PRODUCT, folder and
#     layout), as built: a shim that finds no main, a bundle that hands its
#     host no valid effect, or variants that share a unique ID or an effect
#     name (where the probe loads them) fail it. The test is added at the
#     end of the configure step, in the top directory, which must call
#     enable_testing() (or include(CTest)); without it the function warns,
#     and there is no test. The probe is the one this project builds where
#     it is added with add_subdirectory (then built by `all`), or the
#     installed package's, where it was installed from a built tree for the
#     system being built for. A build for another system runs it through
#     CMAKE_CROSSCOMPILING_EMULATOR (Wine, for Windows: the installed
#     toolchain files set none); where none is set, or there is no probe,
#     the test is left out, with a configure message.
#
# <dir> defaults to the current binary directory, VERSION to 1.0.0. Names,
# tags and identifiers are printable ASCII without " \ / < > & $ @ ; and
# without a space at either end; a tag holds no parentheses. Names and tags,
# which name files, hold no % : or |, nor, for Windows, * or ?; a Windows
# name is no device's (CON, NUL, COM1, ...); a bundle's name, <Name> or
# "<Name> (<Tag>)", has at most 251 characters. VERSION is one
# to three period-separated non-negative integers. On Linux a bundle is the
# folder <Name>.vst in the layout of Linux VST 3 bundles or, in the file
# layout, <Name>.so alone; on macOS it is a real loadable bundle with
# Info.plist and PkgInfo, and on Windows it is the DLL <Name>.dll, whose
# version resource declares the identifier (as "BundleIdentifier"), the name
# and the version; each is drawn in this project's docs/architecture.md
# ("What a bundle is on each system"). The folder of a bundle in
# the build tree (the DLL on Windows, the .so in the Linux file layout) is its
# target's VARIANT_SHIM_BUNDLE_DIR.
#
# Two targets laid out at one bundle path are refused, naming both. At the end
# of the configure step the functions warn of an explicit shim whose main
# bundle this project makes in another folder or under a PRODUCT that differs
# in case, or whose PRODUCT differs from that of a main in its folder only in
# case, spaces, "-", "_" and ".", and of a shim installed without the main
# bundle laid out for it
# in this project (not to the same DESTINATION and COMPONENT); when building
# for Apple, of an IDENTIFIER outside letters, digits, "-" and ".".
#
# The main plug-in's side is the header <variant_shim/main_plugin.h>, valid C
# and C++: the declaration of QVPluginMain, its calling convention
# (VARIANT_SHIM_CDECL) and export macro (VARIANT_SHIM_MAIN_EXPORT), and the
# flags kVariantMono and kVariantSC. target_link_libraries(<main-target>
# PRIVATE VariantShim::Headers) puts it on the include path. Its table of
# variant words is the one the tag check above reads.
#
# The option VARIANT_SHIM_NO_UNDEFINED (ON by default) makes a symbol that a
# shim module leaves undefined fail its link.

include_guard(GLOBAL)

# The machinery of the four functions, one concern a file.
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Base.cmake")         # the sources' folder; the systems
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Header.cmake")       # the public header, its variant words
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/BuildPolicy.cmake")  # how every shim is compiled
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Exports.cmake")      # the export list, the files from it
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Libraries.cmake")    # the tag parser, the platform layer
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Arguments.cmake")    # argument checks and defaults
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/BundleLayout.cmake") # Info.plist, PkgInfo, version resource
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Shim.cmake")         # the shim module, its link, its identity
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Install.cmake")      # where and what bundles install
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/Product.cmake")      # checks across a product's bundles
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/MainExport.cmake")   # the main's QVPluginMain, checked at its link
include("${CMAKE_CURRENT_LIST_DIR}/VariantShim/ProductTest.cmake")  # the probe over a product, as a test

# A shim module is linked so that a symbol left undefined fails the link. A
# sanitizer build turns this off: its modules leave the sanitizer runtime's
# symbols undefined, for the host executable, which carries the runtime, to
# provide at load time.
option(VARIANT_SHIM_NO_UNDEFINED "Fail the link of a shim module on an undefined symbol" ON)

function(variant_shim_main_bundle target)
  _variant_shim_parse_arguments(variant_shim_main_bundle
    "PRODUCT;IDENTIFIER;IDENTIFIER_PREFIX;OUTPUT_DIRECTORY;VERSION;LAYOUT")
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
  _variant_shim_default_folder_and_version()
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
  _variant_shim_bundle_layout(${target} "${arg_PRODUCT}" "${arg_IDENTIFIER}" "${arg_OUTPUT_DIRECTORY}"
    "${arg_VERSION}" ${arg_LAYOUT})
  _variant_shim_main_link_settings(${target})
  set_target_properties(${target} PROPERTIES
    VARIANT_SHIM_PRODUCT "${arg_PRODUCT}"
    VARIANT_SHIM_IDENTIFIER "${arg_IDENTIFIER}"
    VARIANT_SHIM_IDENTIFIER_PREFIX "${prefix}"
    VARIANT_SHIM_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}"
    VARIANT_SHIM_VERSION "${arg_VERSION}"
    VARIANT_SHIM_LAYOUT ${arg_LAYOUT})
  _variant_shim_check_main_export(${target})
  _variant_shim_register(MAINS ${target})
endfunction()

function(variant_shim_add target)
  _variant_shim_keywords(keywords)
  _variant_shim_parse_arguments(variant_shim_add "${keywords}")
  if(DEFINED arg_VARIANT)
    _variant_shim_check_variant_flags(variant_shim_add "${arg_VARIANT}")
  endif()
  _variant_shim_add_parsed(variant_shim_add ${target})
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
    _variant_shim_record_install(${target} "${arg_DESTINATION}" "${arg_COMPONENT}")
  endforeach()
endfunction()

function(variant_shim_add_product_test main)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME" "")
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "variant_shim_add_product_test: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "variant_shim_add_product_test: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_NAME)
    set(arg_NAME "${main}.variant_shim_product")
  endif()
  _variant_shim_request_product_test(${main} "${arg_NAME}")
endfunction()

# The checks of the functions' arguments and the defaults of those left out:
# what a name, a tag, an identifier and a version may hold, and why; the
# flags a tag gives, by the variant words of the public header, and the tag
# that gives none; the C++ that the shim's sources need.

include_guard(GLOBAL)

# The keywords of variant_shim_add, all of which it accepts, and the superset
# of those of variant_shim_main_bundle.
function(_variant_shim_keywords out)
  set(${out} MAIN PRODUCT VARIANT IDENTIFIER IDENTIFIER_PREFIX OUTPUT_DIRECTORY VERSION LAYOUT PARENT_SCOPE)
endfunction()

# The one argument parser of variant_shim_add and variant_shim_main_bundle. A
# macro, so that it reads the calling function's own arguments (an empty value
# stays an argument) and leaves arg_<KEYWORD> in its scope; <accepted> lists
# the keywords that <command> takes. Each value is checked here, by the rule
# of its keyword, whichever function it was given to.
macro(_variant_shim_parse_arguments command accepted)
  _variant_shim_keywords(_variant_shim_all_keywords)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "${_variant_shim_all_keywords}" "")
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
  _variant_shim_keywords(keywords)
  foreach(keyword IN LISTS keywords)
    if(DEFINED arg_${keyword} AND NOT keyword IN_LIST accepted)
      message(FATAL_ERROR "${command}: ${keyword} is not an argument of ${command}")
    endif()
  endforeach()
  foreach(keyword PRODUCT VARIANT IDENTIFIER IDENTIFIER_PREFIX)
    if(DEFINED arg_${keyword})
      _variant_shim_check_text(${keyword} "${arg_${keyword}}")
    endif()
  endforeach()
  foreach(keyword PRODUCT VARIANT)
    if(DEFINED arg_${keyword})
      _variant_shim_check_file_name_text(${keyword} "${arg_${keyword}}")
    endif()
  endforeach()
  # With MAIN the product is known only at the end of the directory, where
  # the shim's name is checked again.
  if(DEFINED arg_PRODUCT)
    _variant_shim_check_bundle_name(${command} "${arg_PRODUCT}" "${arg_VARIANT}")
  endif()
  # The shim itself takes any identifier that passed the check above, as its
  # default one, with its space and parentheses, shows; Apple's tools do not.
  if(APPLE AND DEFINED arg_IDENTIFIER AND arg_IDENTIFIER MATCHES "[^A-Za-z0-9.-]")
    string(REGEX REPLACE "[^A-Za-z0-9.-]+" "-" suggestion "${arg_IDENTIFIER}")
    message(WARNING "${command}: IDENTIFIER \"${arg_IDENTIFIER}\" holds characters outside Apple's set for "
      "bundle identifiers (letters, digits, \"-\" and \".\"). The shim accepts it, but code signing "
      "(codesign), notarization (notarytool), installer packages (pkgbuild, productbuild) and provisioning "
      "profiles hold identifiers to that set: where they are used, give one such as \"${suggestion}\"")
  endif()
  # The shim reads the last "(" ... ")" group of its own path as its tag, so
  # a tag with a parenthesis of its own would be cut apart.
  if(arg_VARIANT MATCHES "[()]")
    message(FATAL_ERROR "${command}: VARIANT \"${arg_VARIANT}\" must not contain parentheses: "
      "the shim takes the last \"(\" ... \")\" group of its folder name as its tag")
  endif()
  if(DEFINED arg_LAYOUT)
    _variant_shim_check_layout(${command} "${arg_LAYOUT}")
  endif()
  # CFBundleVersion's form; anything else would also reach the Info.plist's
  # XML (and on Apple CMake's second pass over it) unescaped.
  if(DEFINED arg_VERSION AND NOT arg_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${command}: VERSION \"${arg_VERSION}\" must be one to three period-separated "
      "non-negative integers, such as 1, 1.2 or 1.2.3 (the form of CFBundleVersion)")
  endif()
endfunction()

# Refuses a LAYOUT that is not BUNDLE or FILE, and the one that the system's
# hosts do not load as a VST 2 plug-in.
function(_variant_shim_check_layout command layout)
  if(NOT layout MATCHES "^(BUNDLE|FILE)$")
    message(FATAL_ERROR "${command}: LAYOUT \"${layout}\" must be BUNDLE (a <Name>.vst folder) or FILE "
      "(a single <Name>.so file)")
  endif()
  if(APPLE AND layout STREQUAL "FILE")
    message(FATAL_ERROR "${command}: LAYOUT FILE is not a layout for macOS: a Mac plug-in is a bundle, the "
      "folder <Name>.vst with its Info.plist, which hosts and CoreFoundation load as a whole; leave LAYOUT out "
      "or give BUNDLE")
  endif()
  if(WIN32 AND layout STREQUAL "BUNDLE")
    message(FATAL_ERROR "${command}: LAYOUT BUNDLE is not a layout for Windows: a Windows VST 2 plug-in is a "
      "DLL, <Name>.dll, which is the FILE layout, what Windows already builds; leave LAYOUT out or give FILE")
  endif()
endfunction()

# The layout of a bundle given no LAYOUT: a folder on Linux and macOS, the DLL
# itself on Windows.
function(_variant_shim_default_layout out)
  if(WIN32)
    set(${out} FILE PARENT_SCOPE)
  else()
    set(${out} BUNDLE PARENT_SCOPE)
  endif()
endfunction()

# Gives the calling function's arg_OUTPUT_DIRECTORY, arg_VERSION and
# arg_LAYOUT their defaults where they were left out: the current binary
# directory, 1.0.0 and the system's default layout.
# The directory is made absolute, against the current binary directory, so
# that a shim made in another directory lands beside its main bundle.
macro(_variant_shim_default_folder_and_version)
  if(NOT DEFINED arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_filename_component(arg_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}" ABSOLUTE
    BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "1.0.0")
  endif()
  if(NOT DEFINED arg_LAYOUT)
    _variant_shim_default_layout(arg_LAYOUT)
  endif()
endmacro()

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

# Refuses a PRODUCT or VARIANT, which name the bundles' files, holding what
# a build tool cannot take in a file name: % and : break the Makefile
# generator's rules, and | Ninja's too. Where the target system is Windows,
# also what no Windows file name may hold: * and ?, and, for the PRODUCT,
# which begins the main's file name <PRODUCT>.dll, the names Windows keeps
# for devices. Windows takes a name as a device's wherever the part before
# its first period is one, whatever the case and the ending.
function(_variant_shim_check_file_name_text what value)
  if(value MATCHES "[%:|]")
    message(FATAL_ERROR "variant shim: ${what} \"${value}\" must not contain % : or |: it names the bundles' "
      "files, which the build's Makefiles (% and :) and Ninja files (|) cannot name")
  endif()
  if(NOT WIN32)
    return()
  endif()
  if(value MATCHES "[*?]")
    message(FATAL_ERROR "variant shim: ${what} \"${value}\" must not contain * or ? when building for Windows: "
      "it names the bundles' files, and no Windows file name may hold them")
  endif()
  string(TOUPPER "${value}" upper)
  if(what STREQUAL "PRODUCT" AND upper MATCHES "^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$")
    message(FATAL_ERROR "variant shim: ${what} \"${value}\" must not be a name that Windows keeps for a device "
      "(CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, in any case, alone or before a period): the main "
      "bundle's file \"${value}.dll\" would name the device, not a file")
  endif()
endfunction()

# Refuses a bundle name, <product> or, for a shim, "<product> (<variant>)",
# that leaves its files no room in a file name: each system takes 255 (bytes
# on Linux and macOS, UTF-16 units on Windows; the names are ASCII), and the
# longest ending the build gives a bundle's files has four characters (.vst,
# .dll, and .pdb, .lib and .exp beside a DLL that MSVC links). <variant> is
# empty for a main bundle.
function(_variant_shim_check_bundle_name command product variant)
  set(bundle "${product}")
  set(given "PRODUCT \"${product}\" names")
  if(NOT variant STREQUAL "")
    set(bundle "${product} (${variant})")
    set(given "PRODUCT \"${product}\" and VARIANT \"${variant}\" name")
  endif()
  string(LENGTH "${bundle}" length)
  if(length GREATER 251)
    message(FATAL_ERROR "${command}: ${given} the bundle \"${bundle}\" of ${length} characters, and a "
      "bundle's name must have at most 251: its files, such as \"${bundle}.vst\" or \"${bundle}.dll\", must "
      "fit in the 255 characters a file name may have")
  endif()
endfunction()

# Sets <flags> to the flags the shim computes from the tag <variant>: each
# variant word that the tag contains, case-sensitively, adds its value
# (StripVariantTag, resolve/strip_variant_tag.cpp, with the same table of
# words, read out of the public header). Sets <suggestion> to the tag with
# each word of it that differs from a variant word only in case written as
# that word, and <miscased> to those words as written (empty where none).
function(_variant_shim_variant_flags variant flags suggestion miscased)
  _variant_shim_variant_words(names words values)
  string(REGEX MATCHALL "[A-Za-z0-9]+|[^A-Za-z0-9]+" pieces "${variant}")
  set(fixed "")
  set(wrong "")
  foreach(piece IN LISTS pieces)
    string(TOLOWER "${piece}" lower)
    foreach(word IN LISTS words)
      string(TOLOWER "${word}" lower_word)
      if(lower STREQUAL lower_word AND NOT piece STREQUAL word)
        list(APPEND wrong "${piece}")
        set(piece "${word}")
        break()
      endif()
    endforeach()
    string(APPEND fixed "${piece}")
  endforeach()
  set(sum 0)
  foreach(word value IN ZIP_LISTS words values)
    string(FIND "${variant}" "${word}" at)
    if(NOT at EQUAL -1)
      math(EXPR sum "${sum} | ${value}")
    endif()
  endforeach()
  set(${flags} "${sum}" PARENT_SCOPE)
  set(${suggestion} "${fixed}" PARENT_SCOPE)
  set(${miscased} "${wrong}" PARENT_SCOPE)
endfunction()

# Refuses a tag that gives no flag: with none, the host gets the main
# plug-in's own variant (flags 0) under the shim's name, a second copy of the
# main plug-in. A word that differs from a variant word only in case is
# named, with the tag as the shim would read it: an error where the tag gives
# no flag, a warning where it gives another one only.
function(_variant_shim_check_variant_flags command variant)
  _variant_shim_variant_flags("${variant}" flags suggestion miscased)
  set(hint "")
  if(miscased)
    set(hint " Did you mean VARIANT \"${suggestion}\"?")
  endif()
  if(flags EQUAL 0)
    _variant_shim_variant_words(names words values)
    set(rule "")
    set(tag "a tag")
    foreach(word value IN ZIP_LISTS words values)
      if(NOT rule STREQUAL "")
        string(APPEND rule " and ")
      endif()
      string(APPEND rule "${word} (${value}) for ${tag} that contains \"${word}\"")
      set(tag "one")
    endforeach()
    message(FATAL_ERROR "${command}: VARIANT \"${variant}\" gives the shim no flag: the shim sets ${rule}, "
      "case-sensitively, and with none of them the host would get the main plug-in's own variant (flags 0) "
      "under the shim's name.${hint}")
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

# The checks across the bundles of a product, which no single call can make:
# two bundles laid out at one path; an explicit shim whose main bundle, made
# in this build, is not where the shim will look for it; and installs that
# put a shim where its main bundle is not. They run at the end of the
# configure step, and the product tests (ProductTest.cmake) are added then,
# when every directory has laid out its bundles (a shim made with MAIN only
# at the end of its own directory) and made its installs. The main-bundle
# check that a shim's MAIN and a product test share is here too
# (_variant_shim_require_main_bundle).

include_guard(GLOBAL)

# Refuses two targets whose bundles have one path (VARIANT_SHIM_BUNDLE_DIR,
# whichever layout set it): the two would build the same files, which the
# generator reports only at build time, and under the files' names, not the
# targets'.
function(_variant_shim_check_bundle_paths)
  get_property(mains GLOBAL PROPERTY _VARIANT_SHIM_MAINS)
  get_property(shims GLOBAL PROPERTY _VARIANT_SHIM_SHIMS)
  set(targets ${mains} ${shims})
  list(REMOVE_DUPLICATES targets)
  foreach(target IN LISTS targets)
    get_property(path TARGET ${target} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
    string(MD5 key "${path}")
    if(DEFINED owner_${key})
      _variant_shim_bundle_noun(${target} noun)
      message(FATAL_ERROR "variant shim: ${owner_${key}} and ${target} both lay out the ${noun} ${path}: each "
        "${noun} of a product needs a path of its own (for a shim, a VARIANT of its own), or the build would "
        "make its files twice")
    endif()
    set(owner_${key} "${target}")
  endforeach()
endfunction()

# Sets <out> to what the messages call a bundle of <target>'s layout: "bundle"
# for a .vst folder, "file" for a plug-in that is one file (the FILE layout:
# a .so on Linux, a DLL on Windows).
function(_variant_shim_bundle_noun target out)
  get_property(layout TARGET ${target} PROPERTY VARIANT_SHIM_LAYOUT)
  if(layout STREQUAL "FILE")
    set(${out} "file" PARENT_SCOPE)
  else()
    set(${out} "bundle" PARENT_SCOPE)
  endif()
endfunction()

# Registers a main bundle or a shim for the checks at the end of the
# configure step, which it schedules once, in the top directory, the last
# to end.
function(_variant_shim_register kind target)
  set_property(GLOBAL APPEND PROPERTY _VARIANT_SHIM_${kind} "${target}")
  get_property(scheduled GLOBAL PROPERTY _VARIANT_SHIM_PRODUCT_CHECKS SET)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY _VARIANT_SHIM_PRODUCT_CHECKS ON)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _variant_shim_check_products)
  endif()
endfunction()

# Records that variant_shim_install sends <target> to <destination> in
# <component> ("" for CMake's default one).
function(_variant_shim_record_install target destination component)
  cmake_path(NORMAL_PATH destination)
  string(REGEX REPLACE "/$" "" destination "${destination}")
  set_property(TARGET ${target} APPEND PROPERTY _VARIANT_SHIM_INSTALLS "${destination}|${component}")
endfunction()

# Sets <out> to the target <target> stands for: the target of an ALIAS, or
# <target> itself. The bundle properties are set on the real target alone.
function(_variant_shim_unaliased target out)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(${out} ${aliased} PARENT_SCOPE)
  else()
    set(${out} ${target} PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to the main bundle target that <main> names in <call>, an alias
# resolved (_variant_shim_unaliased). Fails the configure step where <main>
# is no target, or one that variant_shim_main_bundle has not laid out. The
# messages name it as "<LABEL><main>" and end with NOT_TARGET and
# NOT_LAID_OUT, where the caller says where the target or the call belongs.
function(_variant_shim_require_main_bundle call main out)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "LABEL;NOT_TARGET;NOT_LAID_OUT" "")
  if(NOT TARGET ${main})
    message(FATAL_ERROR "${call}: ${arg_LABEL}${main} is not a target${arg_NOT_TARGET}")
  endif()
  _variant_shim_unaliased(${main} main)
  get_property(laid_out TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT SET)
  if(NOT laid_out)
    message(FATAL_ERROR "${call}: ${arg_LABEL}${main} is not laid out as a main bundle: call "
      "variant_shim_main_bundle(${main} ...)${arg_NOT_LAID_OUT}")
  endif()
  set(${out} ${main} PARENT_SCOPE)
endfunction()

# Sets <out> to the main bundle made in this build that the shim <shim> will
# find: its MAIN target, or for a shim of the explicit form the main bundle
# of the same product, folder and layout; empty where this build makes none.
function(_variant_shim_main_of shim out)
  get_property(main TARGET ${shim} PROPERTY _VARIANT_SHIM_MAIN)
  if(NOT "${main}" STREQUAL "")
    _variant_shim_unaliased(${main} main)
    set(${out} "${main}" PARENT_SCOPE)
    return()
  endif()
  get_property(product TARGET ${shim} PROPERTY _VARIANT_SHIM_PRODUCT)
  get_property(dir TARGET ${shim} PROPERTY _VARIANT_SHIM_DIR)
  get_property(layout TARGET ${shim} PROPERTY VARIANT_SHIM_LAYOUT)
  get_property(mains GLOBAL PROPERTY _VARIANT_SHIM_MAINS)
  foreach(main IN LISTS mains)
    get_property(main_product TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT)
    get_property(main_dir TARGET ${main} PROPERTY VARIANT_SHIM_OUTPUT_DIRECTORY)
    get_property(main_layout TARGET ${main} PROPERTY VARIANT_SHIM_LAYOUT)
    if(main_product STREQUAL product AND main_dir STREQUAL dir AND main_layout STREQUAL layout)
      set(${out} "${main}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# An explicit shim whose product a main bundle of this build has, or has but
# for the case of its letters, in another folder, under another case or in
# the other layout: the shim looks in its own folder, under its own PRODUCT,
# for a bundle of its own layout, and would not find it. Then, for a shim
# that no such main matches, a main in the shim's own folder whose PRODUCT
# differs only in case, spaces, "-", "_" and "." (_variant_shim_loose_name):
# most likely a typo. A looser rule would warn of deliberate orphans, shims
# made to stand without a main beside a product of another name.
function(_variant_shim_check_explicit_shim shim)
  get_property(product TARGET ${shim} PROPERTY _VARIANT_SHIM_PRODUCT)
  get_property(dir TARGET ${shim} PROPERTY _VARIANT_SHIM_DIR)
  _variant_shim_main_of(${shim} found)
  if(NOT "${found}" STREQUAL "")
    return()
  endif()
  string(TOLOWER "${product}" lower)
  get_property(mains GLOBAL PROPERTY _VARIANT_SHIM_MAINS)
  get_property(shim_bundle TARGET ${shim} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
  get_filename_component(extension "${shim_bundle}" LAST_EXT)
  _variant_shim_bundle_noun(${shim} noun)
  foreach(main IN LISTS mains)
    get_property(main_product TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT)
    string(TOLOWER "${main_product}" main_lower)
    if(main_lower STREQUAL lower)
      get_property(main_bundle TARGET ${main} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
      _variant_shim_bundle_noun(${main} main_noun)
      message(WARNING "variant_shim_add(${shim}): the shim looks for its main ${noun} \"${product}${extension}\" "
        "in the folder ${dir}, but this build makes the main ${main_noun} of ${main} as ${main_bundle}, so the "
        "shim will not find it there. Give the shim PRODUCT \"${main_product}\" and the main ${main_noun}'s "
        "OUTPUT_DIRECTORY and LAYOUT, or make it with variant_shim_add(${shim} MAIN ${main} ...)")
      return()
    endif()
  endforeach()
  _variant_shim_loose_name(loose "${product}")
  foreach(main IN LISTS mains)
    get_property(main_product TARGET ${main} PROPERTY VARIANT_SHIM_PRODUCT)
    get_property(main_dir TARGET ${main} PROPERTY VARIANT_SHIM_OUTPUT_DIRECTORY)
    _variant_shim_loose_name(main_loose "${main_product}")
    if(main_dir STREQUAL dir AND main_loose STREQUAL loose)
      get_property(main_bundle TARGET ${main} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
      get_filename_component(main_name "${main_bundle}" NAME)
      _variant_shim_bundle_noun(${main} main_noun)
      message(WARNING "variant_shim_add(${shim}): PRODUCT \"${product}\" names no main ${noun} of this build, "
        "and the main ${main_noun} ${main_name} of ${main}, PRODUCT \"${main_product}\", in the same folder ${dir}, "
        "differs from it only in case, spaces, \"-\", \"_\" or \".\": the shim looks for \"${product}${extension}\" "
        "and will not find ${main_name}. If the shim is for ${main}, give it PRODUCT \"${main_product}\", or make "
        "it with variant_shim_add(${shim} MAIN ${main} ...)")
      return()
    endif()
  endforeach()
endfunction()

# Sets <out> to <name> lowercased and without spaces, "-", "_" and ".": two
# products with the same such name are one name mistyped, far more often than
# two products.
function(_variant_shim_loose_name out name)
  string(TOLOWER "${name}" name)
  string(REGEX REPLACE "[-_. ]" "" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# A shim installed where its main bundle, laid out in this build, is not
# installed: the installed shim would look beside itself and find nothing.
function(_variant_shim_check_install shim)
  get_property(installs TARGET ${shim} PROPERTY _VARIANT_SHIM_INSTALLS)
  if(NOT installs)
    return()
  endif()
  _variant_shim_main_of(${shim} main)
  if("${main}" STREQUAL "")
    return()
  endif()
  get_property(main_installs TARGET ${main} PROPERTY _VARIANT_SHIM_INSTALLS)
  get_property(bundle TARGET ${shim} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
  get_filename_component(bundle "${bundle}" NAME)
  get_property(main_bundle TARGET ${main} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
  get_filename_component(main_bundle "${main_bundle}" NAME)
  _variant_shim_bundle_noun(${shim} noun)
  foreach(install IN LISTS installs)
    if(install IN_LIST main_installs)
      continue()
    endif()
    string(REPLACE "|" ";" install "${install}")
    list(GET install 0 destination)
    list(GET install 1 component)
    if("${component}" STREQUAL "")
      set(where "${destination} (CMake's default component)")
      set(arguments "DESTINATION \"${destination}\"")
    else()
      set(where "${destination} in the component ${component}")
      set(arguments "DESTINATION \"${destination}\" COMPONENT ${component}")
    endif()
    message(WARNING "variant_shim_install: the shim ${noun} ${bundle} (${shim}) is installed to ${where}, "
      "and its main ${noun} ${main_bundle} (${main}) is not, so the installed shim will not find its main "
      "${noun} beside it. Install both with the same DESTINATION and COMPONENT: "
      "variant_shim_install(${main} ${shim} ${arguments})")
  endforeach()
endfunction()

# At the end of the configure step (deferred by _variant_shim_register),
# after every other call deferred to the top directory's end: among them are
# the finishes of the shims made there, which lay out their bundles.
function(_variant_shim_check_products)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" GET_CALL_IDS pending)
  if(pending)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _variant_shim_check_products)
    return()
  endif()
  _variant_shim_check_bundle_paths()
  get_property(shims GLOBAL PROPERTY _VARIANT_SHIM_SHIMS)
  foreach(shim IN LISTS shims)
    get_property(from_main TARGET ${shim} PROPERTY _VARIANT_SHIM_MAIN SET)
    if(NOT from_main)
      _variant_shim_check_explicit_shim(${shim})
    endif()
    _variant_shim_check_install(${shim})
  endforeach()
  _variant_shim_add_product_tests()
endfunction()

# The public header of the main plug-in's side, variant_shim/main_plugin.h:
# the folder that holds it, the INTERFACE target that puts it on a
# target's include path (VariantShim::Headers), and the table of variant
# words read out of it, so that the build checks a tag by the very words the
# shim looks for.

include_guard(GLOBAL)

# The folder that holds variant_shim/main_plugin.h: include/ beside the
# sources in this source tree, or the package's include folder, which the
# package's config file records before it includes the functions.
get_property(_variant_shim_include_dir_set GLOBAL PROPERTY _VARIANT_SHIM_INCLUDE_DIR SET)
if(NOT _variant_shim_include_dir_set)
  set_property(GLOBAL PROPERTY _VARIANT_SHIM_INCLUDE_DIR "${_VARIANT_SHIM_ROOT}/include")
endif()

function(_variant_shim_include_dir out)
  get_property(dir GLOBAL PROPERTY _VARIANT_SHIM_INCLUDE_DIR)
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# VariantShim::Headers: for a main plug-in, in C or C++, and for every
# target of ours that includes the header.
function(_variant_shim_define_headers)
  if(TARGET variant_shim_headers)
    return()
  endif()
  _variant_shim_include_dir(dir)
  add_library(variant_shim_headers INTERFACE)
  target_include_directories(variant_shim_headers INTERFACE "${dir}")
  add_library(VariantShim::Headers ALIAS variant_shim_headers)
endfunction()

# Sets <names>, <words> and <values> to the rows of the header's
# VARIANT_SHIM_VARIANT_WORDS, in its order: kVariantMono;kVariantSC,
# Mono;SC and 1;2. Read once a configure run; a header whose table cannot
# be read stops the configure step, as a check without its words would let
# every tag through.
function(_variant_shim_variant_words names words values)
  get_property(read GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_WORDS SET)
  if(NOT read)
    _variant_shim_include_dir(dir)
    set(header "${dir}/variant_shim/main_plugin.h")
    # Read whole, not as lines: a CMake list would take the backslash that
    # continues each row of the macro for an escape of the separator.
    set(row "\n  X\\((k[A-Za-z0-9]+), \"([A-Za-z0-9]+)\", ([0-9]+)\\)")
    file(READ "${header}" text)
    string(REGEX MATCHALL "${row}" lines "${text}")
    set(found_names "")
    set(found_words "")
    set(found_values "")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${row}" _ "${line}")
      list(APPEND found_names "${CMAKE_MATCH_1}")
      list(APPEND found_words "${CMAKE_MATCH_2}")
      list(APPEND found_values "${CMAKE_MATCH_3}")
    endforeach()
    if(NOT found_words)
      message(FATAL_ERROR "variant shim: no variant words in ${header}: its table VARIANT_SHIM_VARIANT_WORDS "
        "must hold one row a line, such as   X(kVariantMono, \"Mono\", 1)")
    endif()
    set_property(GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_NAMES "${found_names}")
    set_property(GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_VALUES "${found_values}")
    set_property(GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_WORDS "${found_words}")
  endif()
  get_property(found GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_NAMES)
  set(${names} "${found}" PARENT_SCOPE)
  get_property(found GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_WORDS)
  set(${words} "${found}" PARENT_SCOPE)
  get_property(found GLOBAL PROPERTY _VARIANT_SHIM_VARIANT_VALUES)
  set(${values} "${found}" PARENT_SCOPE)
endfunction()

# The product test of variant_shim_add_product_test: variant-shim-probe run
# with --strict over a main bundle and every shim of it that this build lays
# out, in one call, so that the probe checks the variants as a set (a shared
# unique ID or effect name fails the test, as a broken bundle does).
#
# The probe is the variant-shim-probe target where this project is a
# subdirectory (made for the product test alone where the demo is not
# built), or the package's VariantShim::variant-shim-probe, which the
# package's config defines where the package holds a probe for the system
# being built for. Where the build is for another system than the one it
# runs on, the test runs through CMAKE_CROSSCOMPILING_EMULATOR (Wine, for a
# Windows build on Linux), and is left out where none is set.

include_guard(GLOBAL)

# Records a product test of <main>, named <name>, for the end of the
# configure step (_variant_shim_add_product_tests), when every shim of it is
# laid out: a shim made with MAIN is laid out only at its directory's end.
function(_variant_shim_request_product_test main name)
  set(site "${CMAKE_CURRENT_LIST_FILE}")
  string(REPLACE "|" "" site "${site}")
  _variant_shim_register(PRODUCT_TESTS "${main}|${name}|${site}")
endfunction()

# Sets <out> to the probe program that the product test runs: a target name,
# or "" where this build has none.
function(_variant_shim_product_test_probe out)
  set(${out} "" PARENT_SCOPE)
  foreach(candidate variant-shim-probe VariantShim::variant-shim-probe)
    if(TARGET ${candidate})
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Sets <out> to the bundles of <main>'s product in the build tree: the main
# bundle, then each shim that resolves to it (_variant_shim_main_of), in the
# order they were made.
function(_variant_shim_product_bundles main out)
  get_property(bundles TARGET ${main} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
  get_property(shims GLOBAL PROPERTY _VARIANT_SHIM_SHIMS)
  foreach(shim IN LISTS shims)
    _variant_shim_main_of(${shim} shim_main)
    if("${shim_main}" STREQUAL "${main}")
      get_property(bundle TARGET ${shim} PROPERTY VARIANT_SHIM_BUNDLE_DIR)
      list(APPEND bundles "${bundle}")
    endif()
  endforeach()
  set(${out} "${bundles}" PARENT_SCOPE)
endfunction()

# At the end of the configure step, in the top directory (called by
# _variant_shim_check_products): adds each requested product test there.
function(_variant_shim_add_product_tests)
  get_property(requests GLOBAL PROPERTY _VARIANT_SHIM_PRODUCT_TESTS)
  if(NOT requests)
    return()
  endif()
  _variant_shim_product_test_probe(probe)
  foreach(request IN LISTS requests)
    string(REPLACE "|" ";" request "${request}")
    list(GET request 0 main)
    list(GET request 1 name)
    list(GET request 2 site)
    set(call "variant_shim_add_product_test(${main}) in ${site}")
    _variant_shim_require_main_bundle("${call}" ${main} main)
    if(probe STREQUAL "")
      message(STATUS "${call}: no test: this build has no variant-shim-probe. A project that adds VariantShim "
        "with add_subdirectory builds it; an installed VariantShim package holds it only where it was installed "
        "from a built tree for the system this build is for")
      continue()
    endif()
    if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
      message(STATUS "${call}: no test: this build is for ${CMAKE_SYSTEM_NAME}, and no "
        "CMAKE_CROSSCOMPILING_EMULATOR runs its programs here (for Windows: -D CMAKE_CROSSCOMPILING_EMULATOR=wine)")
      continue()
    endif()
    if(NOT CMAKE_TESTING_ENABLED)
      message(WARNING "${call}: the top directory does not call enable_testing() (or include(CTest)), so CMake "
        "registers no test there and ctest would not run the product test")
      continue()
    endif()
    get_property(imported TARGET ${probe} PROPERTY IMPORTED)
    if(NOT imported)
      # Built where this project is a subdirectory: part of `all` once a
      # product test runs it, whether or not the demo is built.
      set_property(TARGET ${probe} PROPERTY EXCLUDE_FROM_ALL OFF)
    endif()
    _variant_shim_product_bundles(${main} bundles)
    set(emulator "")
    if(CMAKE_CROSSCOMPILING)
      set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    # The program's file, not its target's name, as the command: add_test
    # prepends the emulator to a target's name only where the target was
    # made with the emulator already set, and never to an imported one.
    add_test(NAME "${name}" COMMAND ${emulator} "$<TARGET_FILE:${probe}>" --strict ${bundles})
  endforeach()
endfunction()

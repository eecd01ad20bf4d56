# The check that a main plug-in exports QVPluginMain, made when the main is
# linked (check_main_export.cmake): without it every shim of the product hands
# its host null, which otherwise shows only when a host or the probe loads a
# shim. It reads the linked binary with the toolchain's own binary tools, so
# that it works in a cross build too, where no program of ours can run.

include_guard(GLOBAL)

# Adds the check to the link of the main plug-in <target>. Where the toolchain
# has no tool that reads its binaries' exports (MSVC has no objdump), the
# check is left out, with a configure message.
function(_variant_shim_check_main_export target)
  if(APPLE)
    set(format MACHO)
    set(tool "${CMAKE_NM}")
  elseif(WIN32)
    set(format PE)
    set(tool "${CMAKE_OBJDUMP}")
  else()
    set(format ELF)
    set(tool "${CMAKE_NM}")
  endif()
  if("${tool}" STREQUAL "" OR NOT EXISTS "${tool}")
    get_property(told GLOBAL PROPERTY _VARIANT_SHIM_MAIN_EXPORT_UNCHECKED SET)
    if(NOT told)
      set_property(GLOBAL PROPERTY _VARIANT_SHIM_MAIN_EXPORT_UNCHECKED ON)
      if(WIN32)
        set(needed "CMAKE_OBJDUMP (MinGW-w64's objdump)")
      else()
        set(needed "CMAKE_NM")
      endif()
      message(STATUS "variant shim: no ${needed} in this toolchain, so the build does not check that each main "
        "plug-in exports QVPluginMain; variant-shim-probe shows it")
    endif()
    return()
  endif()
  string(REPLACE ";" "," slices "${CMAKE_OSX_ARCHITECTURES}")
  # _VARIANT_SHIM_UNCHECKED_EXPORT: a test fixture that lacks the entry on
  # purpose (cmake/Repository.cmake).
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "BINARY=$<TARGET_FILE:${target}>" -D FORMAT=${format} -D "TOOL=${tool}"
      -D "SLICES=${slices}" -D "TARGET=${target}"
      -D "UNCHECKED=$<TARGET_PROPERTY:${target},_VARIANT_SHIM_UNCHECKED_EXPORT>"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_main_export.cmake"
    VERBATIM)
endfunction()

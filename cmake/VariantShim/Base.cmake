# What the other files of the machinery build on: the folder of the shim's
# sources, and the systems the shim is built for.

include_guard(GLOBAL)

# The folder that holds entry/, resolve/, platform/ and the files beside them,
# in a source tree and in an installed package alike. A global property, so
# that a function called from any directory finds it, whichever directory
# included this file.
get_filename_component(_VARIANT_SHIM_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set_property(GLOBAL PROPERTY _VARIANT_SHIM_ROOT "${_VARIANT_SHIM_ROOT}")

function(_variant_shim_root out)
  get_property(root GLOBAL PROPERTY _VARIANT_SHIM_ROOT)
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# The shim has a layer for each of three systems, told apart by CMake's own
# APPLE, WIN32 and LINUX, the one test of "Linux" in every file of ours. Any
# other system is refused here, before anything is made: the only layer that
# could serve another Unix is the Linux one, which needs glibc's dladdr1 and
# dlinfo, and it would fail at the link or at a host's load instead.
function(_variant_shim_require_supported_system)
  if(NOT APPLE AND NOT WIN32 AND NOT LINUX)
    message(FATAL_ERROR "variant shim: ${CMAKE_SYSTEM_NAME} is not a system the shim is built for: it is "
      "built for macOS, Windows and Linux, and the Linux layer needs glibc's dladdr1 and dlinfo, which other "
      "systems lack")
  endif()
endfunction()

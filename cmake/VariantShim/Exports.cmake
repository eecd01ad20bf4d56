# The shim's one export list, and everything written from it: the linkers'
# export lists, the module definition file of a Windows DLL, the header that
# the probe and the tests include and the list the binary check reads.

include_guard(GLOBAL)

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
"; Generated from the shim's export list (cmake/VariantShim/Exports.cmake):
; the whole ABI of a Windows shim DLL.
EXPORTS
${def}")
  file(CONFIGURE OUTPUT "${dir}/exports_linux.map" CONTENT
"/* Generated from the shim's export list (cmake/VariantShim/Exports.cmake):
   its whole ABI. Everything else, our own code and the C++ runtime's inline
   code alike, stays local to the shim. */
{
  global:
${gnu}  local:
    *;
};
")
  file(CONFIGURE OUTPUT "${dir}/include/variant_shim_exports.h" CONTENT
"// Generated from the shim's export list (cmake/VariantShim/Exports.cmake):
// the names a shim exports, exactly these.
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

# Writes the files above, once per build, and makes VariantShim::Exports, which
# puts include/variant_shim_exports.h on a target's include path.
function(_variant_shim_define_exports)
  if(TARGET variant_shim_exports)
    return()
  endif()
  _variant_shim_write_exports()
  _variant_shim_exports_dir(exports_dir)
  add_library(variant_shim_exports INTERFACE)
  target_include_directories(variant_shim_exports INTERFACE "${exports_dir}/include")
  add_library(VariantShim::Exports ALIAS variant_shim_exports)
endfunction()

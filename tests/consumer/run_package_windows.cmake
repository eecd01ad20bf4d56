# The Windows package, made as README's "Cross-build for Windows from Linux"
# gives it: configured with the installed toolchain file TOOLCHAIN_NAME of
# this source tree (cmake/) and without the tests, built, installed. Its
# probe, bin/variant-shim-probe.exe, imports no DLL of the compiler's (nor
# does the demo's main DLL), so that it runs from where it was installed;
# run under the emulator, it loads the demo's four DLLs of that build and
# prints the Linux probe's columns and statuses.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/script_steps.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(build "${WORK_DIR}/build")
set(package "${WORK_DIR}/package")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" -D CMAKE_BUILD_TYPE=Release
  -D "CMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/${TOOLCHAIN_NAME}" -D VARIANT_SHIM_BUILD_TESTS=OFF)
run("${CMAKE_COMMAND}" --build "${build}")
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${package}")
set(probe "${package}/bin/variant-shim-probe.exe")
if(NOT EXISTS "${probe}")
  message(FATAL_ERROR "the package holds no bin/variant-shim-probe.exe")
endif()

# Only the system's own DLLs: none that MinGW's runtime ships.
foreach(binary "${probe}" "${build}/vst/Demo.dll")
  run("${OBJDUMP}" -p "${binary}")
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${run_output}")
  if(NOT imports)
    message(FATAL_ERROR "${binary}: no imports read")
  endif()
  foreach(import IN LISTS imports)
    if(import MATCHES "libgcc|libstdc\\+\\+|libwinpthread")
      message(FATAL_ERROR "${binary} needs a DLL beside it: ${import}")
    endif()
  endforeach()
endforeach()

windows_path(windows_probe "${probe}")
set(dlls)
foreach(name "Demo" "Demo (Mono)" "Demo (SC)" "Demo (Mono SC)")
  windows_path(dll "${build}/vst/${name}.dll")
  list(APPEND dlls "${dll}")
endforeach()
run(${EMULATOR} "${windows_probe}" ${dlls})
string(REPLACE "\r" "" table "${run_output}")
string(REGEX REPLACE "  +" "|" table "${table}")
set(expected
"BUNDLE|FLAGS|MAIN|QVPluginMain|NAME|VENDOR|PRODUCT|ID|IN|OUT|PARAMS|PROGS|EFFECT FLAGS|RESULT
Demo.dll|0|itself|yes|Demo|Variant Shim Project|Demo|QDm0|2|2|1|1|0x10|loaded
Demo (Mono).dll|1 Mono|Demo.dll|yes|Demo (Mono)|Variant Shim Project|Demo|QDm1|1|1|1|1|0x10|loaded
Demo (SC).dll|2 SC|Demo.dll|yes|Demo (SC)|Variant Shim Project|Demo|QDm2|4|2|2|1|0x10|loaded
Demo (Mono SC).dll|3 Mono SC|Demo.dll|yes|Demo (Mono SC)|Variant Shim Project|Demo|QDm3|2|1|2|1|0x10|loaded
")
if(NOT table STREQUAL expected)
  message(FATAL_ERROR "the package's probe printed:\n${run_output}\nexpected (columns as |):\n${expected}")
endif()
message(STATUS "Windows package: its probe loads the demo's four DLLs, with the Linux probe's columns")

# The consumer project (tests/consumer/project) cross-built for Windows as
# README's "Cross-build for Windows from Linux" gives it: the VariantShim
# package installed from a configured, unbuilt tree; the project configured
# with the toolchain file TOOLCHAIN_NAME installed with it and the usual
# CMAKE_PREFIX_PATH, naming its compilers by their plain names through
# VARIANT_SHIM_MINGW_SUFFIX; then installed with variant_shim_install, and
# each installed shim loaded in the Windows test host under the emulator.
# Checks the Windows layout: <prefix>/VstPlugins by default, DESTINATION
# where given, a bundle being its DLL alone. Then the product test: left out
# without a probe for Windows and an emulator; with the Windows package
# (the VariantShim project cross-built and installed, which holds
# bin/variant-shim-probe.exe) and Wine as CMAKE_CROSSCOMPILING_EMULATOR, run
# under Wine over the product's DLLs.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/script_steps.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(package_build "${WORK_DIR}/variant-shim")
set(package "${WORK_DIR}/package")
set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/prefix")

# The package, built for no system in particular: configured natively.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${package_build}" -G "${GENERATOR}" -D VARIANT_SHIM_BUILD_TESTS=OFF)
run("${CMAKE_COMMAND}" --install "${package_build}" --prefix "${package}")
set(toolchain "${package}/share/VariantShim/cmake/${TOOLCHAIN_NAME}")
file(GLOB installed_toolchains "${package}/share/VariantShim/cmake/mingw-w64*.cmake")
if(NOT toolchain IN_LIST installed_toolchains)
  message(FATAL_ERROR "no ${TOOLCHAIN_NAME} among the installed toolchain files: ${installed_toolchains}")
endif()
# A vendor's build gets no Wine prefix and no -static of this repository's tests.
foreach(file IN LISTS installed_toolchains)
  file(STRINGS "${file}" test_setup REGEX "EMULATOR|-static")
  if(test_setup)
    message(FATAL_ERROR "${file} holds the tests' set-up: ${test_setup}")
  endif()
endforeach()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer/project" -B "${build}" -G "${GENERATOR}"
  -D CMAKE_BUILD_TYPE=Release -D CMAKE_TOOLCHAIN_FILE=${toolchain} -D CMAKE_PREFIX_PATH=${package}
  -D USE_PACKAGE=ON -D VARIANT_SHIM_MINGW_SUFFIX=)
if(NOT run_output MATCHES "variant_shim_add_product_test\\(consumer_plug\\) in [^\n]*: no test: ")
  message(FATAL_ERROR "no probe for Windows and no emulator, and no message that the product test is left out:\n${run_output}")
endif()
file(GLOB compiler_file "${build}/CMakeFiles/*/CMakeCXXCompiler.cmake")
file(STRINGS "${compiler_file}" compiler REGEX "^set\\(CMAKE_CXX_COMPILER ")
if(NOT compiler MATCHES "-w64-mingw32-g\\+\\+\"\\)$")
  message(FATAL_ERROR "VARIANT_SHIM_MINGW_SUFFIX empty should give the plain compiler name: ${compiler}")
endif()
run("${CMAKE_COMMAND}" --build "${build}")
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")
# The package is found through the environment's CMAKE_PREFIX_PATH as well.
set(ENV{CMAKE_PREFIX_PATH} "${package}")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer/project" -B "${WORK_DIR}/build-environment"
  -G "${GENERATOR}" -D CMAKE_TOOLCHAIN_FILE=${toolchain} -D USE_PACKAGE=ON)
unset(ENV{CMAKE_PREFIX_PATH})

expect_folder_holds("${prefix}/VstPlugins"
  "Consumer Plug.dll;Consumer Plug (Mono).dll;Consumer Plug (SC).dll;Consumer Plug (Mono SC).dll")
expect_folder_holds("${prefix}/explicit" "Consumer Plug.dll;Consumer Plug (SC Mono).dll")

windows_path(host "${TEST_HOST}")
foreach(shim "VstPlugins|Mono|1" "VstPlugins|SC|2" "VstPlugins|Mono SC|3" "explicit|SC Mono|3")
  string(REPLACE "|" ";" shim "${shim}")
  list(GET shim 0 folder)
  list(GET shim 1 tag)
  list(GET shim 2 flags)
  windows_path(dll "${prefix}/${folder}/Consumer Plug (${tag}).dll")
  run(${EMULATOR} "${host}" "load=${dll}" "vst=20000" "record" "main=30000" "record")
  # Through both entries, the magic 'VstP' and the unique ID 'CPl0' plus the flags.
  if(NOT run_output MATCHES "vst 20000 [0-9a-f]+\r?\nrecord 56737450 43506c3${flags}\r?\nmain 30000 [0-9a-f]+\r?\nrecord 56737450 43506c3${flags}\r?\n")
    message(FATAL_ERROR "${dll}: expected flags ${flags}, the host got:\n${run_output}")
  endif()
endforeach()

# The Windows package: the source tree cross-built and installed, as README
# makes it.
set(windows_package_build "${WORK_DIR}/variant-shim-windows")
set(windows_package "${WORK_DIR}/windows-package")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${windows_package_build}" -G "${GENERATOR}" -D CMAKE_BUILD_TYPE=Release
  -D CMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/${TOOLCHAIN_NAME} -D VARIANT_SHIM_BUILD_TESTS=OFF)
run("${CMAKE_COMMAND}" --build "${windows_package_build}" --target variant-shim-probe)
run("${CMAKE_COMMAND}" --install "${windows_package_build}" --prefix "${windows_package}")
if(NOT EXISTS "${windows_package}/bin/variant-shim-probe.exe")
  message(FATAL_ERROR "the Windows package holds no bin/variant-shim-probe.exe")
endif()
# The product test under Wine: failing on the explicit shim, whose "SC Mono"
# gives the effect of "Mono SC", which the probe sees as it loads the DLLs;
# passing without it.
set(product_build "${WORK_DIR}/build-product")
# The emulator is a list, which a command line of run() would split: given
# in an initial cache file, as a vendor's preset or cache script gives it.
file(WRITE "${WORK_DIR}/emulator.cmake" "set(CMAKE_CROSSCOMPILING_EMULATOR [[${EMULATOR}]] CACHE STRING \"\")\n")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer/project" -B "${product_build}" -G "${GENERATOR}"
  -D CMAKE_BUILD_TYPE=Release -D CMAKE_TOOLCHAIN_FILE=${toolchain} -D CMAKE_PREFIX_PATH=${windows_package}
  -D USE_PACKAGE=ON -C "${WORK_DIR}/emulator.cmake")
run("${CMAKE_COMMAND}" --build "${product_build}")
expect_product_test("${product_build}"
  "Consumer Plug \\(SC Mono\\)\\.dll: warning: Its effect's unique ID CPl3 is also that of [^\n]*Consumer Plug \\(Mono SC\\)\\.dll"
  "\\.dll")
message(STATUS "consumer (Windows): each installed shim hands the host its flags, and the product test under "
  "the emulator fails on two shims of one effect and passes without")

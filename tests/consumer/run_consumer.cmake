# Builds the consumer project with MODE=subdirectory or MODE=package, then
# loads its shim in the test host and checks what the host receives.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(project "${CMAKE_CURRENT_LIST_DIR}/project")
set(build "${WORK_DIR}/build")
set(settings -G "${GENERATOR}" -D CMAKE_CXX_COMPILER=${CXX_COMPILER} -D CMAKE_BUILD_TYPE=Release)

if(MODE STREQUAL "package")
  set(prefix "${WORK_DIR}/prefix")
  run("${CMAKE_COMMAND}" --install "${PROJECT_BUILD_DIR}" --prefix "${prefix}")
  run("${CMAKE_COMMAND}" -S "${project}" -B "${build}" ${settings} -D USE_PACKAGE=ON
    -D CMAKE_PREFIX_PATH=${prefix})
else()
  run("${CMAKE_COMMAND}" -S "${project}" -B "${build}" ${settings} -D VARIANT_SHIM_SOURCE_DIR=${SOURCE_DIR})
endif()
run("${CMAKE_COMMAND}" --build "${build}")

execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
set(shim "${build}/vst/Consumer Plug (SC).vst/Contents/${machine}-linux/Consumer Plug (SC).so")
if(NOT EXISTS "${build}/vst/Consumer Plug.vst/Contents/Info.plist")
  message(FATAL_ERROR "the main bundle has no Info.plist")
endif()
run("${TEST_HOST}" "load=${shim}" "vst=20000")
# 0x20000 + 0x1000 + SC (2)
if(NOT run_output MATCHES "vst 20000 21002\n")
  message(FATAL_ERROR "unexpected host output:\n${run_output}")
endif()
message(STATUS "consumer (${MODE}): the host got what the main entry returns for SC")

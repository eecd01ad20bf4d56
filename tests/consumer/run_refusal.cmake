# Configures the refusals project with CALL and expects the configure step to
# fail with an error that matches EXPECTED, or with WARNING=ON to succeed
# with a warning that matches it, or with WARNING=NONE to succeed without any;
# with BUILD=<target> to configure and then fail to build <target> with an
# error that matches it, and fail again at the next build.
cmake_minimum_required(VERSION 3.25)

# Stops the script unless <step> failed (its status in rc) with <text>, the
# step's output with CMake's wrapped lines joined, matching EXPECTED; <shown>
# is the output as it came, for the message.
function(expect_failed step text shown)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${step} succeeded, but must have failed: ${CALL}\n${shown}")
  endif()
  if(NOT text MATCHES "${EXPECTED}")
    message(FATAL_ERROR "${step} failed, but not with /${EXPECTED}/: ${CALL}\n${shown}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/refusals" -B "${WORK_DIR}"
    -G "${GENERATOR}" -D CMAKE_CXX_COMPILER=${CXX_COMPILER} -D "LANGUAGES=${LANGUAGES}"
    -D VARIANT_SHIM_SOURCE_DIR=${SOURCE_DIR} -D "CALL=${CALL}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps its messages; the expected text is matched on one line.
string(REGEX REPLACE "\n  " " " err "${err}")
if(BUILD)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed, but must have configured: ${CALL}\n${err}")
  endif()
  foreach(attempt first second)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target "${BUILD}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
      ERROR_VARIABLE err)
    string(REGEX REPLACE "\n  " " " all "${out}${err}")
    expect_failed("the ${attempt} build" "${all}" "${out}${err}")
  endforeach()
  return()
endif()
if(WARNING STREQUAL "NONE")
  # CMake's own "CMake Warning:" of a CALL of several lines is no warning of ours.
  if(NOT rc EQUAL 0 OR err MATCHES "CMake Warning at")
    message(FATAL_ERROR "must have configured without a warning (${rc}): ${CALL}\n${err}")
  endif()
  return()
endif()
if(WARNING)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed, but must have configured: ${CALL}\n${err}")
  endif()
  if(NOT err MATCHES "CMake Warning" OR NOT err MATCHES "${EXPECTED}")
    message(FATAL_ERROR "configured, but without the warning /${EXPECTED}/: ${CALL}\n${err}")
  endif()
  return()
endif()
expect_failed("the configure step" "${err}" "${out}\n${err}")
if(NOT err MATCHES "CMake Error")
  message(FATAL_ERROR "failed without an error of CMake's: ${CALL}\n${err}")
endif()

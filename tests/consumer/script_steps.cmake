# What the consumer scripts (run_consumer.cmake, and for Windows
# tests/consumer/run_consumer_windows.cmake) do alike, included by both.

# Runs a command; stops the script with its output where it fails, and leaves
# its standard output in run_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# That <folder> holds exactly the files of the list <expected>, relative to it,
# and nothing else.
function(expect_folder_holds folder expected)
  file(GLOB_RECURSE found RELATIVE "${folder}" "${folder}/*")
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${folder} holds:\n${found}\nexpected:\n${expected}")
  endif()
endfunction()

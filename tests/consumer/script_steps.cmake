# What the consumer scripts (run_consumer.cmake, and for Windows
# run_consumer_windows.cmake and run_package_windows.cmake) do alike,
# included by each.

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

# A path as a Windows program takes it: Wine shows the Unix root as drive Z:.
function(windows_path out path)
  if(path MATCHES "^/")
    set(path "Z:${path}")
  endif()
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The consumer project's product test in the build tree <build>: it must fail
# while the explicit shim "SC Mono" gives the effect of "Mono SC", with the
# probe's warning matching <warning>, and pass once the project is configured
# without that shim (CONSUMER_EXPLICIT_SHIM=OFF) and built again, having
# loaded the main and its three shims, each bundle named
# "Consumer Plug<tag>" plus what matches <ending> (a regular expression).
function(expect_product_test build warning ending)
  set(test_name "^consumer_plug\\.variant_shim_product$")
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -R "${test_name}" -V
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n[0-9]+: " "\n" out "${out}")
  if(rc EQUAL 0 OR NOT out MATCHES "${warning}")
    message(FATAL_ERROR "the product test passed two shims that give one effect, or not for that (${rc}):\n${out}${err}")
  endif()
  run("${CMAKE_COMMAND}" "${build}" -D CONSUMER_EXPLICIT_SHIM=OFF)
  run("${CMAKE_COMMAND}" --build "${build}")
  run("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -R "${test_name}" -V)
  string(REGEX REPLACE "\n[0-9]+: " "\n" run_output "${run_output}")
  foreach(tag "" " \\(Mono\\)" " \\(SC\\)" " \\(Mono SC\\)")
    if(NOT run_output MATCHES "\nConsumer Plug${tag}${ending} +[^\n]* loaded\r?\n")
      message(FATAL_ERROR "the product test did not load \"Consumer Plug${tag}\":\n${run_output}")
    endif()
  endforeach()
endfunction()

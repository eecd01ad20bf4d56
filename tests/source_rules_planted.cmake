# Shows that tests/source_rules.cmake finds what it is for: on a copy of the
# parts of the tree it reads, it passes as the tree is, and fails, naming the
# file and line, with one planted include that the table of folders forbids
# (a Linux header in resolve/, which is the same on every system), and again
# with one call of a private function outside cmake/.
#
#   cmake -D SOURCE_DIR=<tree> -D WORK_DIR=<scratch folder> -P tests/source_rules_planted.cmake

cmake_minimum_required(VERSION 3.25)
set(copy "${WORK_DIR}/tree")

function(fresh_copy)
  file(REMOVE_RECURSE "${copy}")
  foreach(part IN ITEMS docs include entry resolve platform vst2 demo)
    file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${copy}")
  endforeach()
  file(COPY "${SOURCE_DIR}/bench/CMakeLists.txt" DESTINATION "${copy}/bench")
endfunction()

# Runs the check on the copy; fails this script where its exit status is not
# as `expect_failure` says, or where it fails without naming `where`.
function(check expect_failure where)
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "SOURCE_DIR=${copy}" -P "${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_failure AND status EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with a planted breach (${where}):\n${out}${err}")
  elseif(NOT expect_failure AND NOT status EQUAL 0)
    message(FATAL_ERROR "the check failed the tree as it is:\n${out}${err}")
  endif()
  if(expect_failure)
    string(FIND "${err}" "${where}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the check failed without naming ${where}:\n${err}")
    endif()
  endif()
endfunction()

fresh_copy()
check(FALSE "")

file(STRINGS "${copy}/resolve/strip_variant_tag.cpp" lines)
list(LENGTH lines count)
math(EXPR planted "${count} + 1")
file(APPEND "${copy}/resolve/strip_variant_tag.cpp" "#include \"platform/linux/bundle_layout.h\"\n")
check(TRUE "resolve/strip_variant_tag.cpp:${planted}: includes \"platform/linux/bundle_layout.h\"")

fresh_copy()
file(STRINGS "${copy}/bench/CMakeLists.txt" lines)
list(LENGTH lines count)
math(EXPR planted "${count} + 1")
# Spelt in two pieces, so that this script itself calls nothing private.
set(private "_variant_shim")
file(APPEND "${copy}/bench/CMakeLists.txt" "${private}_compile_settings(bench_planted)\n")
check(TRUE "bench/CMakeLists.txt:${planted}: calls _variant_shim_compile_settings")

file(REMOVE_RECURSE "${copy}")

# Checks two of the tree's written rules, and reports each breach as
# file:line: what it breaks.
#
#   cmake -D SOURCE_DIR=<tree> -P tests/source_rules.cmake
#
# 1. Each C or C++ file includes only what docs/architecture.md's table of
#    folders allows, read from the rows between its include-rules markers.
#    A row's first cell names a folder (`dir/`: the files directly in it;
#    `dir/**`: every file below it) or one file, whose row adds to its
#    folder's. Its last cell holds only backticked tokens: the same kinds of
#    path, or <std> (the C and C++ standard headers), <system> (any other
#    <...> header), <variant_shim/…> (the public header folder, include/),
#    <generated> (a "..." header that is no file of the tree, written by the
#    build) and <any>. A "..." include is taken from the tree's root, or else
#    from the including file's folder. #include lines inside comments are not
#    read; a comment that opens mid-line and closes on a later one is taken
#    for a comment from where it opens.
# 2. No CMake file outside cmake/ calls a private _variant_shim_ function,
#    but tests/variant_words_agree.cmake: a -P script that tests the
#    machinery's own reading of the variant words, which cannot include
#    cmake/Repository.cmake (its add_library is not scriptable), so it calls
#    what it tests.
#
# Exits non-zero where anything breaks a rule or the table cannot be read.

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -D SOURCE_DIR=<tree> -P source_rules.cmake")
endif()

set(std_headers
  algorithm any array atomic bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes climits
  clocale cmath codecvt compare complex concepts condition_variable csetjmp csignal cstdarg cstddef cstdint cstdio
  cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem forward_list fstream functional
  future initializer_list iomanip ios iosfwd iostream istream iterator limits list locale map memory
  memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator set
  shared_mutex span sstream stack stdexcept streambuf string string_view system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
  assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h stdarg.h
  stdbool.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h)

set(breaches 0)
macro(breach text)
  message("${text}")
  math(EXPR breaches "${breaches} + 1")
endmacro()

# The lines of <file> as a list, each ";", "[" and "]" replaced so that the
# list keeps one element per line.
function(read_lines file out)
  file(READ "${file}" content)
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

# --- 1. The include rules -------------------------------------------------

set(table "${SOURCE_DIR}/docs/architecture.md")
if(NOT EXISTS "${table}")
  message(FATAL_ERROR "${table}: no table of folders")
endif()
read_lines("${table}" table_lines)
set(in_rules FALSE)
set(row_names "")
set(line_number 0)
foreach(line IN LISTS table_lines)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "<!-- include-rules -->")
    set(in_rules TRUE)
    continue()
  elseif(line MATCHES "<!-- /include-rules -->")
    set(in_rules FALSE)
    continue()
  endif()
  if(NOT in_rules OR NOT line MATCHES "^\\|" OR line MATCHES "^\\| *(Folder|---)")
    continue()
  endif()
  string(REGEX MATCH "^\\| *`([^`]+)` *\\|" first "${line}")
  set(name "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\|([^|]*)\\| *$" last "${line}")
  set(cell "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "`[^`]*`" "" rest "${cell}")
  string(REGEX REPLACE "[ ,]" "" rest "${rest}")
  if(name STREQUAL "" OR NOT rest STREQUAL "")
    breach("docs/architecture.md:${line_number}: a row of the include rules names no `folder/` or file, or its last cell holds more than backticked tokens")
    continue()
  endif()
  string(REGEX MATCHALL "`[^`]*`" tokens "${cell}")
  string(REPLACE "`" "" tokens "${tokens}")
  string(MAKE_C_IDENTIFIER "${name}" key)
  set(allowed_${key} "${tokens}")
  list(APPEND row_names "${name}")
endforeach()
if(row_names STREQUAL "")
  message(FATAL_ERROR "docs/architecture.md: no rows between <!-- include-rules --> and <!-- /include-rules -->")
endif()

# Sets <out> to whether the tree path <path> lies where <token> names:
# dir/ (directly in it), dir/** (below it) or the file itself.
function(path_matches path token out)
  set(${out} FALSE PARENT_SCOPE)
  if(token MATCHES "^(.*)/\\*\\*$")
    string(LENGTH "${CMAKE_MATCH_1}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${CMAKE_MATCH_1}/")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  elseif(token MATCHES "/$")
    get_filename_component(folder "${path}" DIRECTORY)
    if("${folder}/" STREQUAL "${token}")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  elseif(path STREQUAL token)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES FALSE
  "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.c")
foreach(source IN LISTS sources)
  if(source MATCHES "^(build|\\.git)/")
    continue()
  endif()
  # The tokens of every row that takes this file.
  set(allowed "")
  set(covered FALSE)
  foreach(name IN LISTS row_names)
    path_matches("${source}" "${name}" takes)
    if(takes)
      string(MAKE_C_IDENTIFIER "${name}" key)
      list(APPEND allowed ${allowed_${key}})
      set(covered TRUE)
    endif()
  endforeach()
  if(NOT covered)
    breach("${source}: no row of docs/architecture.md's include rules takes this file")
    continue()
  endif()
  if("<any>" IN_LIST allowed)
    continue()
  endif()
  get_filename_component(source_folder "${source}" DIRECTORY)
  read_lines("${SOURCE_DIR}/${source}" lines)
  set(in_comment FALSE)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(in_comment)
      if(NOT line MATCHES "\\*/")
        continue()
      endif()
      string(REGEX REPLACE "^.*\\*/" "" line "${line}")
      set(in_comment FALSE)
    endif()
    string(REGEX REPLACE "/\\*.*\\*/" "" line "${line}")
    string(REGEX REPLACE "//.*$" "" line "${line}")
    if(line MATCHES "/\\*")
      string(REGEX REPLACE "/\\*.*$" "" line "${line}")
      set(in_comment TRUE)
    endif()
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(delimiter "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    # What the include is: its kinds, and its tree path where it has one.
    set(kinds "")
    set(path "")
    if(delimiter STREQUAL "<")
      if(header MATCHES "^variant_shim/")
        list(APPEND kinds "<variant_shim/…>")
        set(path "include/${header}")
      elseif(header IN_LIST std_headers)
        list(APPEND kinds "<std>")
      else()
        list(APPEND kinds "<system>")
      endif()
    elseif(EXISTS "${SOURCE_DIR}/${header}")
      set(path "${header}")
    elseif(EXISTS "${SOURCE_DIR}/${source_folder}/${header}")
      set(path "${source_folder}/${header}")
    else()
      list(APPEND kinds "<generated>")
    endif()
    set(ok FALSE)
    foreach(token IN LISTS allowed)
      if(token IN_LIST kinds)
        set(ok TRUE)
      elseif(NOT path STREQUAL "" AND NOT token MATCHES "^<")
        path_matches("${path}" "${token}" inside)
        if(inside)
          set(ok TRUE)
        endif()
      endif()
    endforeach()
    if(NOT ok)
      string(REPLACE "<semicolon>" ";" shown "${header}")
      if(delimiter STREQUAL "<")
        set(shown "<${shown}>")
      else()
        set(shown "\"${shown}\"")
      endif()
      breach("${source}:${line_number}: includes ${shown}, which docs/architecture.md does not allow there")
    endif()
  endforeach()
endforeach()

# --- 2. Private functions outside cmake/ ----------------------------------

file(GLOB_RECURSE cmake_files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES FALSE
  "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/*.cmake")
foreach(cmake_file IN LISTS cmake_files)
  if(cmake_file MATCHES "^(build|\\.git|cmake)/" OR cmake_file STREQUAL "tests/variant_words_agree.cmake")
    continue()
  endif()
  read_lines("${SOURCE_DIR}/${cmake_file}" lines)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(REGEX REPLACE "#.*$" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_])(_variant_shim_[A-Za-z0-9_]*)[ \t]*\\(")
      breach("${cmake_file}:${line_number}: calls ${CMAKE_MATCH_2}, a private function of cmake/VariantShim/: call a repo_ hook of cmake/Repository.cmake")
    endif()
  endforeach()
endforeach()

if(breaches GREATER 0)
  message(FATAL_ERROR "${breaches} breach(es) of the tree's written rules")
endif()
message(STATUS "every include and every CMake call keeps to the tree's written rules")

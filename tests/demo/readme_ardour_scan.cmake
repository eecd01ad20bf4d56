# Runs README's lines under "Check in a real host" on a plug-in binary: the
# snippet as printed, but for its first line, which names the plug-in. The
# scan must find the plug-in, under the effect name given.
#
#   cmake -D README=<README.md> -D PLUGIN=<binary> -D NAME=<effect name>
#         -D WORK_DIR=<scratch folder> -P readme_ardour_scan.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../readme_block.cmake")
readme_block(snippet "${README}" "### Check in a real host" sh)
if(NOT snippet MATCHES "^plugin=[^\n]*\n")
  message(FATAL_ERROR "the snippet does not begin by naming the plug-in: ${snippet}")
endif()
string(REGEX REPLACE "^plugin=[^\n]*\n" "" snippet "${snippet}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/scan.sh" "set -eu\nplugin=\"$1\"\n${snippet}\n")
# mktemp's scratch HOME inside the work folder, which the next run removes.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${WORK_DIR}" bash "${WORK_DIR}/scan.sh" "${PLUGIN}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" name "${NAME}")
if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "Found Plugin: [^\n]*${name}\n"
   OR NOT "${out}${err}" MATCHES "<VST2Info [^\n]*name=\"${name}\"")
  message(FATAL_ERROR "README's scan (${rc}) did not find \"${NAME}\" in ${PLUGIN}:\n${out}${err}")
endif()

# Reading README's code blocks, for the tests that compile or run what README
# prints: the consumer project (tests/consumer/project) and the demo's scan
# (tests/demo/readme_ardour_scan.cmake). Included; runs nothing by itself.

# The text of the first block fenced as <language> (a line "```<language>")
# below the line <heading> of the Markdown file <readme>, up to its closing
# fence, in <out>. Stops with an error where <readme> has no such block.
function(readme_block out readme heading language)
  file(READ "${readme}" text)
  set(fence "\n```${language}\n")
  set(end -1)
  string(FIND "${text}" "\n${heading}\n" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${text}" ${at} -1 text)
    string(FIND "${text}" "${fence}" at)
  endif()
  if(NOT at EQUAL -1)
    string(LENGTH "${fence}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(FIND "${text}" "\n```\n" end)
  endif()
  if(at EQUAL -1 OR end EQUAL -1)
    message(FATAL_ERROR "${readme}: no ${language} snippet under \"${heading}\"")
  endif()
  string(SUBSTRING "${text}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# The manual page passes mandoc's and groff's checks without a word.
# Run with -DPAGE=<generated velmaro.1>.
foreach(cmd "mandoc;-T;lint;${PAGE}" "groff;-man;-ww;-z;${PAGE}")
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "${cmd}: exit ${rc}\n${out}${err}")
  endif()
endforeach()

# Runs check_docs.py on faults/broken.md, a page with one fault of each kind,
# and passes only when the check fails and names every fault: a check that
# passed these blocks would pass broken documentation too.
execute_process(COMMAND ${PYTHON} ${CHECK} ${ARGS} ${PAGE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
    message(FATAL_ERROR "the check passed a page of faults:\n${all}")
endif()
foreach(expected
        "broken.md:[0-9]+: example wrong-output, built against the build tree, answers"
        "broken.md:[0-9]+: does not compile"
        "broken.md:[0-9]+: a block without a mark"
        "broken.md:[0-9]+: the command fails"
        "broken.md:[0-9]+: no test named no.such.test runs this command"
        "5 block\\(s\\) fail")
    if(NOT all MATCHES "${expected}")
        message(FATAL_ERROR "the check did not report '${expected}':\n${all}")
    endif()
endforeach()
if(all MATCHES "example right")
    message(FATAL_ERROR "the check refused the right example:\n${all}")
endif()
message(STATUS "every fault reported")

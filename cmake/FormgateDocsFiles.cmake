# Run by the docs target before Doxygen (cmake -DINCLUDE_DIR=... -P): every
# public header must open with a file comment (@file). Doxygen leaves out the
# functions, macros and constants of a file that has none, without a
# warning, so an undocumented name there would pass unseen.
file(GLOB headers ${INCLUDE_DIR}/*.h)
set(missing "")
foreach(header ${headers})
    file(READ ${header} text LIMIT 4000)
    if(NOT text MATCHES "@file")
        list(APPEND missing ${header})
    endif()
endforeach()
if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "public headers without a /** @file comment at their top:\n  ${missing}")
endif()

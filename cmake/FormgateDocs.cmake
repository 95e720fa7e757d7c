# The API reference: `cmake --build <build> --target docs` runs Doxygen over
# include/*.h with docs/Doxyfile into <build>/docs/api. A public name without
# a comment fails the target (the Doxyfile turns warnings into a failure), as
# it fails .ci/run; so do a header without a file comment and an enumerator
# without a comment, of which Doxygen says nothing. Without Doxygen there is no target.
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
    message(STATUS "Doxygen not found: no docs target")
    return()
endif()
if(DOXYGEN_DOT_FOUND)
    set(formgate_have_dot YES)
else()
    set(formgate_have_dot NO)
endif()
add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include
        -P ${PROJECT_SOURCE_DIR}/cmake/FormgateDocsFiles.cmake
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/docs/api/xml
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs/api
    COMMAND ${CMAKE_COMMAND} -E env FORMGATE_DOXYGEN_OUT=${PROJECT_BINARY_DIR}/docs/api
        FORMGATE_VERSION=${PROJECT_VERSION} FORMGATE_HAVE_DOT=${formgate_have_dot}
        ${DOXYGEN_EXECUTABLE} docs/Doxyfile
    COMMAND ${CMAKE_COMMAND} -DXML_DIR=${PROJECT_BINARY_DIR}/docs/api/xml
        -P ${PROJECT_SOURCE_DIR}/cmake/FormgateDocsEnums.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "The API reference in ${PROJECT_BINARY_DIR}/docs/api/html"
    VERBATIM)

# The reference is checked with the tests too, so that a public name added
# without its comment fails the ordinary test run and not only CI.
if(FORMGATE_TESTS AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME docs.reference
        COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target docs)
    set_tests_properties(docs.reference PROPERTIES RUN_SERIAL ON)
endif()

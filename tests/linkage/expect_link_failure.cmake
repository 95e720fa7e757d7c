# Builds TARGET, a program that uses the text classes and links the shared
# library, and passes only when the link fails with undefined references to
# members of Moji, MojiArray and KString: those the shared library and the
# DLL must keep hidden. A program that does not compile, or that links, fails
# the test.
#
#   cmake -DBUILD_DIR=dir [-DCONFIG=cfg] -DTARGET=target -P expect_link_failure.cmake
cmake_minimum_required(VERSION 3.25)

# A build without a build type has no configuration to name.
set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} ${config_args} --target ${TARGET}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(log "${out}${err}")
if(rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} linked against the shared library: it exports a text "
        "class\n${log}")
endif()
# GNU ld, the MinGW one included, names each missing symbol demangled.
foreach(class Moji MojiArray KString)
    if(NOT log MATCHES "undefined reference to [`'](vtable for |VTT for )?${class}::")
        message(FATAL_ERROR "${TARGET} failed, but not for want of ${class}'s members:\n${log}")
    endif()
endforeach()
message(STATUS "${TARGET} fails to link, as it must: the text classes are not exported")

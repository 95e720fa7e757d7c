# Builds TARGET, a program that uses the text classes and links the shared
# library, and passes only when its compilation fails on the text classes'
# members with the message that sends the program to the static library
# (FORMGATE_STATIC_ONLY in formgate.h). A program that compiles and then
# fails to link, as one did before the members were marked, or that links,
# fails the test.
#
#   cmake -DBUILD_DIR=dir [-DCONFIG=cfg] -DTARGET=target -P expect_compile_failure.cmake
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
    message(FATAL_ERROR "${TARGET} built against the shared library: a text class member is "
        "not marked, or the shared library exports it\n${log}")
endif()
if(log MATCHES "undefined reference")
    message(FATAL_ERROR "${TARGET} compiled and then failed to link: the text classes' "
        "members must fail when the program compiles\n${log}")
endif()
# One member of each class: KString::Dec, MojiArray's constructor from a text
# and Moji::SetMode. GCC names a member with its class and parameters, clang
# by its name alone; GCC quotes with typographic quotes in a UTF-8 locale.
set(message "is unavailable: in formgate's static library only: link formgate::formgate_static \\(libformgate\\.a, pkg-config formgate-static\\)")
foreach(member "KString::Dec" "MojiArray::MojiArray" "Moji::SetMode")
    string(REGEX REPLACE "^.*::" "" name ${member})
    if(NOT log MATCHES "(${member}|'${name})(\\([^)]*\\))?('|’) ${message}")
        message(FATAL_ERROR "${TARGET} failed, but not with the static library's message "
            "for ${member}:\n${log}")
    endif()
endforeach()
message(STATUS "${TARGET} fails to compile, as it must: the text classes are in the static "
    "library only")

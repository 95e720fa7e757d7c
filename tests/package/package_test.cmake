# Installs the built library into a folder of the build tree and builds a
# consumer against the installed files only. Run with cmake -P and
# -DMODE=install | find_package | pkg_config (see tests/CMakeLists.txt).
#
# A Windows build (-DWINDOWS=ON, tests/win32/CMakeLists.txt) installs the DLL
# and builds the consumers with the build's toolchain file (TOOLCHAIN) and
# the prefix in CMAKE_PREFIX_PATH, as a user of the cross compiler does; the
# programs run under EMULATOR, with the installed DLLs copied beside them, as
# a Windows program ships them, and OBJDUMP reads what they import.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
# A build without a build type has no configuration to name.
set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
# The consumer's request, and its answer: the second kanji ends in 0x7B,
# which prints as a brace.
set(request REQUEST_METHOD=GET "QUERY_STRING=name=%93%fa%96%7b&x=a+b")
set(expected "gotdata 1\n0:name=<93><FA><96>{\n1:x=a b\nname by name:found\n")

function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
        OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

# Runs one consumer program on the request and compares its output with the
# expected one. A Windows program writes text mode: its lines end in CR LF.
function(check_consumer program)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${request} ${ARGN} ${EMULATOR} ${program}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(WINDOWS)
        string(REPLACE "\r\n" "\n" out "${out}")
    endif()
    if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
        message(FATAL_ERROR "${program} exited ${rc} with\n${out}${err}\n"
            "expected\n${expected}")
    endif()
    message(STATUS "${program}: output as expected")
endfunction()

# Runs the text classes' consumer on its recorded request and compares its
# answer with the recorded one.
function(check_text_consumer program)
    set(windows_args "")
    if(WINDOWS)
        set(windows_args "-DEMULATOR=${EMULATOR}" -DCRLF_TO_LF=ON)
    endif()
    run_checked(${CMAKE_COMMAND} -DPROGRAM=${program} ${windows_args}
        -DREQUEST=${SOURCE_DIR}/text_consumer.request
        -DEXPECTED=${SOURCE_DIR}/text_consumer.out
        -DOUTPUT=${program}.out
        -P ${SOURCE_DIR}/../examples/run_cgi.cmake)
    message(STATUS "${program}: output as expected")
endfunction()

# A program linked with the archive must not need the shared library.
function(check_no_shared_formgate program)
    if(WINDOWS)
        execute_process(COMMAND ${OBJDUMP} -p ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "objdump failed on ${program}")
        endif()
        if(out MATCHES "DLL Name: formgate\\.dll")
            message(FATAL_ERROR "${program} still needs formgate.dll:\n${out}")
        endif()
        return()
    endif()
    execute_process(COMMAND ${READELF} -d ${program}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf failed on ${program}")
    endif()
    if(out MATCHES "libformgate")
        message(FATAL_ERROR "${program} still needs the shared library:\n${out}")
    endif()
endfunction()

if(MODE STREQUAL "install" AND WINDOWS)
    file(REMOVE_RECURSE ${prefix})
    run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})
    foreach(f include/formgate.h include/formgate_text.h include/formgate_upload.h
            include/formgate_cookie.h include/formgate_convert.h include/formgate_source.h
            bin/formgate.dll ${LIBDIR}/libformgate.dll.a ${LIBDIR}/libformgate.a
            ${LIBDIR}/cmake/formgate/formgateConfig.cmake
            ${LIBDIR}/cmake/formgate/formgateConfigVersion.cmake
            ${LIBDIR}/cmake/formgate/formgateTargets.cmake
            ${DOCDIR}/LICENSE)
        if(NOT EXISTS ${prefix}/${f})
            message(FATAL_ERROR "not installed: ${f}")
        endif()
    endforeach()

elseif(MODE STREQUAL "install")
    file(REMOVE_RECURSE ${prefix})
    run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})
    foreach(f include/formgate.h include/formgate_text.h include/formgate_upload.h
            include/formgate_cookie.h include/formgate_convert.h include/formgate_status.h
            include/formgate_answer.h
            include/formgate_query.h
            ${LIBDIR}/libformgate.so ${LIBDIR}/libformgate.so.1
            ${LIBDIR}/libformgate.a
            ${LIBDIR}/cmake/formgate/formgateConfig.cmake
            ${LIBDIR}/cmake/formgate/formgateConfigVersion.cmake
            ${LIBDIR}/cmake/formgate/formgateTargets.cmake
            ${LIBDIR}/pkgconfig/formgate.pc ${LIBDIR}/pkgconfig/formgate-static.pc
            ${DOCDIR}/LICENSE)
        if(NOT EXISTS ${prefix}/${f})
            message(FATAL_ERROR "not installed: ${f}")
        endif()
    endforeach()
    if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/libformgate.so.1)
        message(FATAL_ERROR "libformgate.so.1 is not the SONAME link")
    endif()
    set(more include/formgate_source.h)
    if(FCGI)
        list(APPEND more include/formgate_fcgi.h ${LIBDIR}/libformgate_fcgi.so
            ${LIBDIR}/libformgate_fcgi.so.1 ${LIBDIR}/libformgate_fcgi.a
            ${LIBDIR}/cmake/formgate/formgateFcgiTargets.cmake
            ${LIBDIR}/pkgconfig/formgate-fcgi.pc)
    endif()
    foreach(f ${more})
        if(NOT EXISTS ${prefix}/${f})
            message(FATAL_ERROR "not installed: ${f}")
        endif()
    endforeach()

elseif(MODE STREQUAL "find_package")
    set(build ${WORK_DIR}/consumer-find-package)
    file(REMOVE_RECURSE ${build})
    if(WINDOWS)
        # The prefix by CMAKE_PREFIX_PATH alone, as for a native build: the
        # toolchain file searches it for the target's packages.
        set(compiler_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
    else()
        set(compiler_args -DCMAKE_CXX_COMPILER=${CXX}
            "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
    endif()
    run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
        -DCMAKE_PREFIX_PATH=${prefix}
        -DFORMGATE_VERSION=${VERSION}
        -DFORMGATE_FCGI=${FCGI}
        -DCMAKE_BUILD_TYPE=${CONFIG}
        ${compiler_args})
    run_checked(${CMAKE_COMMAND} --build ${build} ${config_args})
    if(WINDOWS)
        file(GLOB dlls ${prefix}/bin/*.dll)
        file(COPY ${dlls} DESTINATION ${build})
        check_consumer(${build}/consumer_shared.exe)
        check_consumer(${build}/consumer_static.exe)
        check_no_shared_formgate(${build}/consumer_static.exe)
        check_text_consumer(${build}/text_consumer_static.exe)
        check_no_shared_formgate(${build}/text_consumer_static.exe)
        return()
    endif()
    # The shared build finds the library through the build RPATH that CMake
    # gives programs linked with imported shared libraries.
    check_consumer(${build}/consumer_shared)
    check_consumer(${build}/consumer_static)
    check_no_shared_formgate(${build}/consumer_static)
    check_text_consumer(${build}/text_consumer_static)
    check_no_shared_formgate(${build}/text_consumer_static)
    if(FCGI)
        check_consumer(${build}/fcgi_consumer_shared)
        check_consumer(${build}/fcgi_consumer_static)
        check_no_shared_formgate(${build}/fcgi_consumer_static)
    endif()

elseif(MODE STREQUAL "pkg_config")
    if(NOT PKG_CONFIG)
        # CI installs pkg-config first (.ci/run): there a skip is a failure.
        if("$ENV{CI}")
            message(FATAL_ERROR "pkg-config is not installed")
        endif()
        message("SKIPPED: pkg-config is not installed")
        return()
    endif()
    set(build ${WORK_DIR}/consumer-pkg-config)
    file(REMOVE_RECURSE ${build})
    file(MAKE_DIRECTORY ${build})
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs formgate
        RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config does not find formgate")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
    run_checked(${CXX} ${cxx_flags} -std=c++17 ${SOURCE_DIR}/consumer.cpp
        ${flags} -o ${build}/consumer)
    check_consumer(${build}/consumer LD_LIBRARY_PATH=${prefix}/${LIBDIR})

    # The static way: the same flags, with the archive named in place of
    # -lformgate (which would pick the shared library when both are there).
    execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs formgate
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(TRANSFORM flags REPLACE "^-lformgate$" "-l:libformgate.a")
    run_checked(${CXX} ${cxx_flags} -std=c++17 -DFORMGATE_STATIC
        ${SOURCE_DIR}/consumer.cpp ${flags} -o ${build}/consumer_static)
    check_consumer(${build}/consumer_static)
    check_no_shared_formgate(${build}/consumer_static)

    # The text classes through formgate-static.pc, which names the archive
    # itself and defines FORMGATE_STATIC.
    execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs formgate-static
        RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config does not find formgate-static")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run_checked(${CXX} ${cxx_flags} -std=c++17 ${SOURCE_DIR}/text_consumer.cpp ${flags}
        -o ${build}/text_consumer_static)
    check_text_consumer(${build}/text_consumer_static)
    check_no_shared_formgate(${build}/text_consumer_static)

    # The FastCGI adapter through formgate-fcgi.pc, which brings formgate.pc.
    if(FCGI)
        execute_process(COMMAND ${PKG_CONFIG} --cflags --libs formgate-fcgi
            RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "pkg-config does not find formgate-fcgi")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        run_checked(${CXX} ${cxx_flags} -std=c++17 ${SOURCE_DIR}/fcgi_consumer.cpp ${flags}
            -o ${build}/fcgi_consumer)
        check_consumer(${build}/fcgi_consumer LD_LIBRARY_PATH=${prefix}/${LIBDIR})
    endif()
else()
    message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

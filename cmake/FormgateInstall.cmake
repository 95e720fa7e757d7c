# Install rules: the headers, both libraries, a CMake package with exported
# targets (find_package(formgate) gives formgate::formgate and
# formgate::formgate_static), formgate.pc and formgate-static.pc for
# pkg-config, the license, and under MinGW the compiler's runtime DLLs that
# formgate.dll needs beside it and formgate.lib, its import library for
# Microsoft's ABI. Where the FastCGI adapter was built, its
# libraries and header too, with targets of their own
# (find_package(formgate COMPONENTS fcgi) gives formgate::formgate_fcgi and
# formgate::formgate_fcgi_static) and formgate-fcgi.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FORMGATE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/formgate)

# INCLUDES DESTINATION gives both exported targets their include folder.
install(TARGETS formgate formgate_static
    EXPORT formgateTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(FILES
    ${PROJECT_SOURCE_DIR}/include/formgate.h
    ${PROJECT_SOURCE_DIR}/include/formgate_text.h
    ${PROJECT_SOURCE_DIR}/include/formgate_convert.h
    ${PROJECT_SOURCE_DIR}/include/formgate_upload.h
    ${PROJECT_SOURCE_DIR}/include/formgate_cookie.h
    ${PROJECT_SOURCE_DIR}/include/formgate_status.h
    ${PROJECT_SOURCE_DIR}/include/formgate_c.h
    ${PROJECT_SOURCE_DIR}/include/formgate_answer.h
    ${PROJECT_SOURCE_DIR}/include/formgate_query.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The request source, part of both libraries.
install(FILES ${PROJECT_SOURCE_DIR}/include/formgate_source.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET formgate_fcgi)
    install(TARGETS formgate_fcgi formgate_fcgi_static
        EXPORT formgateFcgiTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    )
    install(FILES ${PROJECT_SOURCE_DIR}/include/formgate_fcgi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    # formgateConfig.cmake reads this file when it is there.
    install(EXPORT formgateFcgiTargets
        NAMESPACE formgate::
        DESTINATION ${FORMGATE_CMAKE_DIR}
    )
endif()
# share/doc/formgate
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# formgate.lib, the import library for Microsoft's ABI, beside the MinGW one.
if(FORMGATE_MSVC_IMPORT_LIBRARY)
    install(FILES ${FORMGATE_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(FORMGATE_RUNTIME_DLLS)
    install(FILES ${FORMGATE_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT formgateTargets
    NAMESPACE formgate::
    DESTINATION ${FORMGATE_CMAKE_DIR}
)
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/formgateConfig.cmake.in
    ${PROJECT_BINARY_DIR}/formgateConfig.cmake
    INSTALL_DESTINATION ${FORMGATE_CMAKE_DIR}
)
# The exported names and their meaning hold within one major version.
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/formgateConfigVersion.cmake
    COMPATIBILITY SameMajorVersion
)
install(FILES
    ${PROJECT_BINARY_DIR}/formgateConfig.cmake
    ${PROJECT_BINARY_DIR}/formgateConfigVersion.cmake
    DESTINATION ${FORMGATE_CMAKE_DIR}
)

# formgate.pc is written at install time, so that its prefix is the one the
# files go to (cmake --install --prefix), not the one configured. Relative
# directories are written relative to ${prefix}.
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(FORMGATE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(FORMGATE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
install(CODE "
    set(FORMGATE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(FORMGATE_PC_LIBDIR [=[${FORMGATE_PC_LIBDIR}]=])
    set(FORMGATE_PC_INCLUDEDIR [=[${FORMGATE_PC_INCLUDEDIR}]=])
    set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/formgate.pc.in\"
        \"${PROJECT_BINARY_DIR}/formgate.pc\" @ONLY)
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/formgate-static.pc.in\"
        \"${PROJECT_BINARY_DIR}/formgate-static.pc\" @ONLY)
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/formgate-fcgi.pc.in\"
        \"${PROJECT_BINARY_DIR}/formgate-fcgi.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/formgate.pc ${PROJECT_BINARY_DIR}/formgate-static.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET formgate_fcgi)
    install(FILES ${PROJECT_BINARY_DIR}/formgate-fcgi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

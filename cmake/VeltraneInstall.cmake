# Installation: both libraries with their versions and SONAMEs, their
# headers, the tool with its manual page and bash completion, a CMake
# package (find_package(Veltrane) -> Veltrane::Veltrane,
# Veltrane::VeltraneEngine), a pkg-config module per library and the
# licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
    # libVeltrane.so -> libVeltrane.so.0 -> libVeltrane.so.0.1.0, and the
    # same for libVeltraneEngine.so.
    set_target_properties(Veltrane VeltraneEngine PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(TARGETS Veltrane VeltraneEngine EXPORT VeltraneTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/include/veltrane.h
    ${PROJECT_SOURCE_DIR}/include/veltrane_engine.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET veltrane_tool)
    # The installed tool finds the library installed beside it.
    file(RELATIVE_PATH bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(veltrane_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    install(TARGETS veltrane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/tools/veltrane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/veltrane.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME veltrane)
endif()

set(VELTRANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Veltrane)
install(EXPORT VeltraneTargets
    NAMESPACE Veltrane::
    DESTINATION ${VELTRANE_CMAKE_DIR})
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/VeltraneConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VeltraneConfig.cmake
    INSTALL_DESTINATION ${VELTRANE_CMAKE_DIR})
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/VeltraneConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VeltraneConfig.cmake
    ${PROJECT_BINARY_DIR}/VeltraneConfigVersion.cmake
    DESTINATION ${VELTRANE_CMAKE_DIR})

# Two pkg-config modules from one template: veltrane (the four exports,
# veltrane.h) and veltrane-engine (states, batches, contexts,
# veltrane_engine.h).  The prefix is found from the .pc file's own place, so
# that the file holds wherever the tree is installed (cmake --install
# --prefix included).
file(RELATIVE_PATH VELTRANE_PC_TO_PREFIX
    "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
foreach(module veltrane veltrane-engine)
    if(module STREQUAL "veltrane")
        set(VELTRANE_PC_NAME Veltrane)
        set(VELTRANE_PC_DESCRIPTION "${PROJECT_DESCRIPTION}")
        set(VELTRANE_PC_LIBRARY Veltrane)
    else()
        set(VELTRANE_PC_NAME "Veltrane engine")
        set(VELTRANE_PC_DESCRIPTION "${PROJECT_DESCRIPTION}: live-bar states, batches, thread contexts")
        set(VELTRANE_PC_LIBRARY VeltraneEngine)
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/veltrane.pc.in
        ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${module}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The licence, where a distribution's documents go.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltrane)

# What `cmake --install` lays down: the server, the two receiver libraries
# with their headers, a CMake package (orva::framereader, orva::childpipe) and
# pkg-config files; and the .deb packages built from the same rules.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS orva-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS framereader childpipe EXPORT orvaTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orva)
install(FILES telemetry/framereader.h decoder/childpipe.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orva COMPONENT devel)

set(ORVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orva)
install(EXPORT orvaTargets NAMESPACE orva:: DESTINATION ${ORVA_CMAKE_DIR} COMPONENT devel)
configure_package_config_file(cmake/orvaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orvaConfig.cmake INSTALL_DESTINATION ${ORVA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvaConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/orvaConfigVersion.cmake
  DESTINATION ${ORVA_CMAKE_DIR} COMPONENT devel)

# The .pc files find their prefix from where they lie, so an unpacked or
# relocated tree works as well as the configured prefix.
file(RELATIVE_PATH ORVA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(ORVA_PC_PREFIX "\${pcfiledir}/${ORVA_PC_TO_PREFIX}")
foreach(lib framereader childpipe)
  configure_file(cmake/${lib}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)
endforeach()

# The service unit and the pages, for a station built from the package.
configure_file(packaging/orva-web.service.in ${CMAKE_CURRENT_BINARY_DIR}/orva-web.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orva-web.service
  DESTINATION lib/systemd/system COMPONENT server)
install(DIRECTORY web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orva/web COMPONENT server)

include(cmake/OrvaPackage.cmake)

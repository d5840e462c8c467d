# Installs the library, its public headers, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS NRFoundation EXPORT NRFoundationTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/NRFoundation DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(NRX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NRFoundation)
install(EXPORT NRFoundationTargets NAMESPACE NRFoundation:: DESTINATION ${NRX_CMAKE_DIR})
configure_package_config_file(cmake/NRFoundationConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfig.cmake INSTALL_DESTINATION ${NRX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfigVersion.cmake DESTINATION ${NRX_CMAKE_DIR})

configure_file(cmake/NRFoundation.pc.in ${CMAKE_CURRENT_BINARY_DIR}/NRFoundation.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NRFoundation.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

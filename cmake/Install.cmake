# SPDX-License-Identifier: MIT
# Installs the library, its public headers, a CMake package and a pkg-config file, in three install
# components that become the Debian packages of cmake/Packaging.cmake: `runtime` (the shared library),
# `dev` (headers, the unversioned library link, the CMake package, the pkg-config file) and `nrx` (the
# tool, installed from tools/nrx).
include(CMakePackageConfigHelpers)

# The version macros of <NRFoundation/Version.h> are what a host compiles against; they must say
# the project's version.
file(STRINGS "${PROJECT_SOURCE_DIR}/include/NRFoundation/Version.h" nrx_version_lines
     REGEX "^#define NRX_VERSION_(MAJOR|MINOR|PATCH) ")
set(nrx_header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "NRX_VERSION_${part} ([0-9]+)" _ "${nrx_version_lines}")
  list(APPEND nrx_header_version "${CMAKE_MATCH_1}")
endforeach()
list(JOIN nrx_header_version "." nrx_header_version)
if(NOT nrx_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Version.h says ${nrx_header_version}, the project says ${PROJECT_VERSION}")
endif()

install(TARGETS NRFoundation EXPORT NRFoundationTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/NRFoundation DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
# The forwarding headers of the object model's old paths (cmake/Compat.cmake).
install(DIRECTORY ${NRX_COMPAT_INCLUDE_DIR}/NRFoundation DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")

set(NRX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NRFoundation)
install(EXPORT NRFoundationTargets NAMESPACE NRFoundation:: DESTINATION ${NRX_CMAKE_DIR} COMPONENT dev)
# A static library's package finds the libraries it links (cmake/NRFoundationConfig.cmake.in).
if(NRX_BUILD_SHARED)
  set(NRX_CONFIG_STATIC FALSE)
else()
  set(NRX_CONFIG_STATIC TRUE)
endif()
if(SYSTEMD_FOUND)
  set(NRX_CONFIG_SYSTEMD TRUE)
else()
  set(NRX_CONFIG_SYSTEMD FALSE)
endif()
configure_package_config_file(cmake/NRFoundationConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfig.cmake INSTALL_DESTINATION ${NRX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/NRFoundationConfigVersion.cmake DESTINATION ${NRX_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds its prefix from its own folder, so an installed tree can move; the way
# up from <libdir>/pkgconfig to the prefix depends on how deep the library folder is (lib, or
# lib/x86_64-linux-gnu on Debian), so it is worked out from the install directories.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE nrx_pc_libdir)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_INCLUDEDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE nrx_pc_includedir)
file(RELATIVE_PATH nrx_pc_up "${nrx_pc_libdir}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
file(RELATIVE_PATH nrx_pc_libdir "${CMAKE_INSTALL_PREFIX}" "${nrx_pc_libdir}")
file(RELATIVE_PATH nrx_pc_includedir "${CMAKE_INSTALL_PREFIX}" "${nrx_pc_includedir}")
string(REGEX REPLACE "/$" "" nrx_pc_up "${nrx_pc_up}")
set(NRX_PC_PREFIX "\${pcfiledir}/${nrx_pc_up}")
set(NRX_PC_LIBDIR "\${prefix}/${nrx_pc_libdir}")
set(NRX_PC_INCLUDEDIR "\${prefix}/${nrx_pc_includedir}")
configure_file(cmake/NRFoundation.pc.in ${CMAKE_CURRENT_BINARY_DIR}/NRFoundation.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NRFoundation.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES LICENSE CHANGELOG.md README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

include(cmake/Packaging.cmake)

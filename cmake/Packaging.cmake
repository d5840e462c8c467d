# SPDX-License-Identifier: MIT
# Debian packages, made with CPack from the install components of cmake/Install.cmake:
#
#   libnrfoundation2     the shared library (component `runtime`)
#   libnrfoundation-dev  headers, the libNRFoundation.so link, the CMake package and the pkg-config
#                        file (component `dev`); depends on libnrfoundation2 of the same version
#   nrx                  the command-line tool (component `nrx`); depends on libnrfoundation2
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr (the library goes to lib/x86_64-linux-gnu, as Debian
# puts it), build, then run `cpack -G DEB` in the build folder. The shared-library dependencies of
# each package (libc6, libssl3, zlib1g, libsimdjson, libplist, libsystemd) are found by
# dpkg-shlibdeps from the binaries themselves.
set(CPACK_PACKAGE_NAME nrfoundation)
set(CPACK_PACKAGE_VENDOR "The NRFoundation authors")
set(CPACK_PACKAGE_CONTACT "NRFoundation maintainers <maintainers@nrfoundation.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(NRX_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL nrx)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installed binaries lose their debug information, as in Debian's own packages.
set(CPACK_STRIP_FILES ON)
# libnrfoundation2 carries a shlibs file, so packages built against it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(nrx_deb_same_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libnrfoundation${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "NRFoundation shared library\nLoggers over a unified log, time-stamped file logs with gzip rotation,\ndispatch queues, a listener list, an LRU cache, device facts, digests,\nSipHash and RSA, JSON, keyed archives and swizzling, for C++20 hosts.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnrfoundation-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libnrfoundation${PROJECT_VERSION_MAJOR} (= ${nrx_deb_same_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "pkg-config, cmake (>= 3.25)")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "NRFoundation development files\nPublic headers, the CMake package (find_package(NRFoundation)) and the\npkg-config file of NRFoundation.")

set(CPACK_DEBIAN_NRX_PACKAGE_NAME nrx)
set(CPACK_DEBIAN_NRX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_NRX_PACKAGE_DEPENDS "libnrfoundation${PROJECT_VERSION_MAJOR} (= ${nrx_deb_same_version})")
set(CPACK_DEBIAN_NRX_DESCRIPTION
    "NRFoundation command-line tool\nSocket logs (write, list, show, follow), device facts, digests in the\nsha256sum format, RSA, JSON and keyed archives from the command line.")
# dpkg-shlibdeps resolves nrx's own library from the build tree; the dependency on it is the
# explicit one above.
get_target_property(nrx_library_dir NRFoundation LIBRARY_OUTPUT_DIRECTORY)
if(NOT nrx_library_dir)
  get_target_property(nrx_library_dir NRFoundation BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${nrx_library_dir}")

include(CPack)

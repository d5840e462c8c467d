# SPDX-License-Identifier: MIT
# The API reference, from the installed headers: `cmake --build BUILD --target docs` writes HTML to
# BUILD/docs/html and every Doxygen warning (an undocumented public member among them) to
# BUILD/docs/warnings.txt. scripts/check-docs.sh fails on an undocumented member that is new.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(NRX_DOCS_OUTPUT "${PROJECT_BINARY_DIR}/docs")
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${NRX_DOCS_OUTPUT}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NRX_DOCS_OUTPUT}
    COMMAND Doxygen::doxygen ${NRX_DOCS_OUTPUT}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "API reference in ${NRX_DOCS_OUTPUT}/html" VERBATIM)
endif()

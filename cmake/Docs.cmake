# The API reference (Doxygen over the installed headers) as the target `docs`; the HTML goes to
# the build folder (docs/html), never into the tree. Warnings fail the target.
find_program(GDALLIB_DOXYGEN doxygen)
if(GDALLIB_DOXYGEN)
  set(GDALLIB_DOCS_DIR "${CMAKE_BINARY_DIR}/docs")
  set(GDALLIB_DOCS_INPUT "")
  foreach(_h ${GDALLIB_PUBLIC_HEADERS} ${HOST_PUBLIC_HEADERS} "${CMAKE_SOURCE_DIR}/docs/api.md")
    string(APPEND GDALLIB_DOCS_INPUT " \"${_h}\"")
  endforeach()
  configure_file(docs/Doxyfile.in "${CMAKE_BINARY_DIR}/Doxyfile" @ONLY)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E make_directory "${GDALLIB_DOCS_DIR}"
    COMMAND ${GDALLIB_DOXYGEN} "${CMAKE_BINARY_DIR}/Doxyfile"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Making the API reference in ${GDALLIB_DOCS_DIR}/html")
endif()

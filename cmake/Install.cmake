include(CMakePackageConfigHelpers)

install(TARGETS korlinhost gdallib EXPORT gdallibTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${HOST_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host)
install(FILES ${GDALLIB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gdallib)
install(EXPORT gdallibTargets NAMESPACE gdallib:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gdallib)

configure_package_config_file(cmake/gdallibConfig.cmake.in
  "${CMAKE_BINARY_DIR}/gdallibConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gdallib)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/gdallibConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/gdallibConfig.cmake" "${CMAKE_BINARY_DIR}/gdallibConfigVersion.cmake"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gdallib)

file(RELATIVE_PATH GDALLIB_PC_TO_PREFIX "/h/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/h")
configure_file(cmake/gdallib.pc.in "${CMAKE_BINARY_DIR}/gdallib.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/gdallib.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The home: GDAL's data and plug-in folders as links to the system GDAL's, and the data files.
if(EXISTS "${CMAKE_SOURCE_DIR}/data/spcs_units_xref.csv")
  install(FILES data/spcs_units_xref.csv DESTINATION etc)
endif()
install(CODE "
  set(_home \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${_home}/etc\" \"\${_home}/usr/lib/${GDALLIB_ARCHM}\")
  if(NOT EXISTS \"\${_home}/etc/GDAL_DATA\")
    file(CREATE_LINK \"${GDALLIB_SYSTEM_GDAL_DATA}\" \"\${_home}/etc/GDAL_DATA\" SYMBOLIC)
  endif()
  if(NOT EXISTS \"\${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins\")
    if(EXISTS \"${GDALLIB_SYSTEM_GDAL_PLUGINS}\")
      file(CREATE_LINK \"${GDALLIB_SYSTEM_GDAL_PLUGINS}\" \"\${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins\" SYMBOLIC)
    else()
      file(MAKE_DIRECTORY \"\${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins\")
    endif()
  endif()
")

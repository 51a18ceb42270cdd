include(CMakePackageConfigHelpers)

# Every installed file belongs to one of three components, which the Debian packages follow
# (cmake/Packaging.cmake): runtime (libgdallib1), dev (libgdallib-dev), tools (gdallib-tools).
install(TARGETS korlinhost gdallib EXPORT gdallibTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${HOST_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host COMPONENT dev)
install(FILES ${GDALLIB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gdallib COMPONENT dev)
install(EXPORT gdallibTargets NAMESPACE gdallib:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gdallib
        COMPONENT dev)

configure_package_config_file(cmake/gdallibConfig.cmake.in
  "${CMAKE_BINARY_DIR}/gdallibConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gdallib)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/gdallibConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/gdallibConfig.cmake" "${CMAKE_BINARY_DIR}/gdallibConfigVersion.cmake"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gdallib COMPONENT dev)

# The pkg-config file finds its prefix from its own folder, so a home can be moved as a whole.
file(RELATIVE_PATH _pc_to_prefix "/h/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/h")
set(GDALLIB_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
configure_file(cmake/gdallib.pc.in "${CMAKE_BINARY_DIR}/gdallib.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/gdallib.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The home: GDAL's data and plug-in folders as links to the system GDAL's, and the data files.
# A package always links the plug-in folder (GDAL's plug-in package may come later); a plain
# install makes an empty folder when the build machine has no system plug-in folder.
if(EXISTS "${CMAKE_SOURCE_DIR}/data/spcs_units_xref.csv")
  install(FILES data/spcs_units_xref.csv DESTINATION etc COMPONENT runtime)
endif()
# (1 or 0: the install script runs without policies, where if(TRUE) is not a constant.)
if(GDALLIB_PACKAGING OR EXISTS "${GDALLIB_SYSTEM_GDAL_PLUGINS}")
  set(_link_plugins_flag 1)
else()
  set(_link_plugins_flag 0)
endif()
install(CODE "
  set(_home \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${_home}/etc\" \"\${_home}/usr/lib/${GDALLIB_ARCHM}\")
  if(NOT EXISTS \"\${_home}/etc/GDAL_DATA\" AND NOT IS_SYMLINK \"\${_home}/etc/GDAL_DATA\")
    file(CREATE_LINK \"${GDALLIB_SYSTEM_GDAL_DATA}\" \"\${_home}/etc/GDAL_DATA\" SYMBOLIC)
  endif()
  set(_plugins \"\${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins\")
  if(NOT EXISTS \"\${_plugins}\" AND NOT IS_SYMLINK \"\${_plugins}\")
    if(${_link_plugins_flag})
      file(CREATE_LINK \"${GDALLIB_SYSTEM_GDAL_PLUGINS}\" \"\${_plugins}\" SYMBOLIC)
    else()
      file(MAKE_DIRECTORY \"\${_plugins}\")
    endif()
  endif()
" COMPONENT runtime)

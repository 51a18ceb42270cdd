# Stages the installation home in the build tree, so the tests and the tool run without
# installing: etc/GDAL_DATA and usr/lib/$ARCHM/gdalplugins link to the system GDAL's folders,
# etc/spcs_units_xref.csv is copied from data/.
set(_home "${GDALLIB_STAGED_HOME}")
file(MAKE_DIRECTORY "${_home}/etc" "${_home}/usr/lib/${GDALLIB_ARCHM}")
if(NOT EXISTS "${_home}/etc/GDAL_DATA")
  file(CREATE_LINK "${GDALLIB_SYSTEM_GDAL_DATA}" "${_home}/etc/GDAL_DATA" SYMBOLIC)
endif()
if(NOT EXISTS "${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins")
  if(EXISTS "${GDALLIB_SYSTEM_GDAL_PLUGINS}")
    file(CREATE_LINK "${GDALLIB_SYSTEM_GDAL_PLUGINS}" "${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins" SYMBOLIC)
  else()
    file(MAKE_DIRECTORY "${_home}/usr/lib/${GDALLIB_ARCHM}/gdalplugins")
  endif()
endif()
if(EXISTS "${CMAKE_SOURCE_DIR}/data/spcs_units_xref.csv")
  configure_file("${CMAKE_SOURCE_DIR}/data/spcs_units_xref.csv" "${_home}/etc/spcs_units_xref.csv" COPYONLY)
endif()

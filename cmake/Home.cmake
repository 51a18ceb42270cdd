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

# The Debian packages (scripts/package) are built with GDALLIB_PACKAGING=ON and the home
# /opt/morvane as install prefix. Such a build also installs, outside the home, what makes the
# installed library work without setting anything: the tool on PATH, its man page where man
# looks, the library folder for the dynamic linker, pkg-config and CMake files where they are
# searched by default (cmake/Packaging.cmake).
option(GDALLIB_PACKAGING "Install the system files of the Debian packages as well" OFF)
if(GDALLIB_PACKAGING)
  set(GDALLIB_MANDIR "/usr/share/man")
else()
  set(GDALLIB_MANDIR "${CMAKE_INSTALL_MANDIR}")
endif()

# A man page made by help2man from a built program's own --help and --version, so the page
# follows the program; installed with the tools. Extra sections come from docs/NAME.h2m.
find_program(GDALLIB_HELP2MAN help2man)
if(GDALLIB_PACKAGING AND NOT GDALLIB_HELP2MAN)
  message(FATAL_ERROR "The packages carry a man page made by help2man, which is not installed.")
endif()
function(gdallib_add_man_page target description)
  if(NOT GDALLIB_HELP2MAN)
    return()
  endif()
  set(_page "${CMAKE_BINARY_DIR}/man/${target}.1")
  set(_include "${CMAKE_SOURCE_DIR}/docs/${target}.h2m")
  set(_include_option "")
  set(_include_depends "")
  if(EXISTS "${_include}")
    set(_include_option "--include=${_include}")
    set(_include_depends "${_include}")
  endif()
  add_custom_command(OUTPUT "${_page}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND ${GDALLIB_HELP2MAN} --no-info --section=1 "--name=${description}" ${_include_option}
            "--output=${_page}" $<TARGET_FILE:${target}>
    COMMAND gzip -9nf "${_page}"
    DEPENDS ${target} ${_include_depends}
    COMMENT "Making the man page ${target}(1) from ${target} --help")
  add_custom_target(${target}-man ALL DEPENDS "${_page}.gz")
  install(FILES "${_page}.gz" DESTINATION "${GDALLIB_MANDIR}/man1" COMPONENT tools)
endfunction()

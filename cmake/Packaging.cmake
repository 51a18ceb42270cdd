# The Debian packages, made by CPack from the install components (scripts/package):
#   libgdallibN     runtime: the shared libraries, the home's etc/ (State Plane table, GDAL data
#                   link) and GDAL plug-in folder link
#   libgdallib-dev  dev: headers, CMake package, pkg-config file, the unversioned .so links
#   gdallib-tools   tools: gdallib-info, its man page, the bundled sample
# The version of every package is the project version (the one version number of the build).

if(GDALLIB_PACKAGING)
  # The files outside the home that make an installed package work without setting anything.
  set(_libdir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
  set(_sys "${CMAKE_BINARY_DIR}/packaging")
  file(MAKE_DIRECTORY "${_sys}")

  # runtime: the dynamic linker searches the home's library folder (ldconfig runs through the
  # ldconfig trigger on install and on removal).
  file(WRITE "${_sys}/gdallib.conf" "${_libdir}\n")
  install(FILES "${_sys}/gdallib.conf" DESTINATION /etc/ld.so.conf.d COMPONENT runtime)
  file(WRITE "${_sys}/conffiles" "/etc/ld.so.conf.d/gdallib.conf\n")
  file(WRITE "${_sys}/triggers" "activate-noawait ldconfig\n")

  # dev: a pkg-config file with the home as its prefix, where pkg-config looks by default.
  set(GDALLIB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  configure_file(cmake/gdallib.pc.in "${_sys}/gdallib.pc" @ONLY)
  install(FILES "${_sys}/gdallib.pc" DESTINATION /usr/lib/${GDALLIB_ARCHM}/pkgconfig COMPONENT dev)
  # dev: CMake's find_package searches /usr/lib/<arch>/cmake; these two files hand over to the
  # package files in the home, which find their prefix from their own folder.
  set(_home_cmake "${_libdir}/cmake/gdallib")
  file(WRITE "${_sys}/gdallibConfig.cmake" "include(\"${_home_cmake}/gdallibConfig.cmake\")\n")
  file(WRITE "${_sys}/gdallibConfigVersion.cmake"
       "include(\"${_home_cmake}/gdallibConfigVersion.cmake\")\n")
  install(FILES "${_sys}/gdallibConfig.cmake" "${_sys}/gdallibConfigVersion.cmake"
          DESTINATION /usr/lib/${GDALLIB_ARCHM}/cmake/gdallib COMPONENT dev)

  # tools: gdallib-info on PATH. The tool finds its libraries from its own location
  # ($ORIGIN resolves the link), and from them the home.
  file(CREATE_LINK "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/gdallib-info"
       "${_sys}/gdallib-info" SYMBOLIC)
  install(FILES "${_sys}/gdallib-info" DESTINATION /usr/bin COMPONENT tools)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gdallib)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "gdallib developers")
set(CPACK_PACKAGE_CONTACT "gdallib developers <gdallib@korlin.org>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it in front of every package's own
# description as a shared synopsis. Each description below starts with its own synopsis line;
# CPack indents the lines after it.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# Files outside the home (/usr, /etc) go below the package root, not into the build machine.
set(CPACK_SET_DESTDIR ON)
# Release binaries without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the package's own libraries (needed by the tool) in the staged home.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${GDALLIB_STAGED_HOME}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "the shared libraries and the data of the home")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libgdallib${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The home links to GDAL's data folder.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "gdal-data")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/conffiles;${CMAKE_BINARY_DIR}/packaging/triggers")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"Raster access for the Korlin host framework over GDAL: shared libraries
gdallib lets the Korlin geospatial raster framework read every raster format
GDAL reads. This package holds libgdallib, the host stand-in library
libkorlinhost and the home under ${CMAKE_INSTALL_PREFIX}: the State Plane units
table and links to GDAL's data and plug-in folders.")

set(CPACK_COMPONENT_DEV_DESCRIPTION "headers, CMake package, pkg-config file")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libgdallib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The -dev packages of what the headers include and the CMake and pkg-config files require.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libgdal-dev, libproj-dev, libboost-dev, libboost-thread-dev, libboost-system-dev, nlohmann-json3-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"Raster access for the Korlin host framework over GDAL: development files
Headers of gdallib and of the host libraries it uses, the CMake package
(find_package(gdallib)), the pkg-config file (gdallib) and the unversioned
library links, for building a host program against gdallib.")

set(CPACK_COMPONENT_TOOLS_DESCRIPTION "gdallib-info and the bundled sample")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME gdallib-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"Raster access for the Korlin host framework over GDAL: tools
gdallib-info describes any raster input the way a host sees it through
gdallib: datasets, coverages, bands, grid boundary, CRS and metadata, as text
or JSON. With the bundled sample rasters and the gdallib-info(1) man page.")

include(CPack)

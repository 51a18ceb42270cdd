#pragma once
// Which GDAL identifiers the library opens. Identifiers come from identifier URIs, proxy files
// and the sub-dataset lists of files, all of which may come from outside the process, so an
// identifier must name a dataset: a local path, an object of one of GDAL's network file
// systems, a member of an archive, or a sub-dataset of such a file in the form GDAL itself
// reports. Inline documents, standard input, the host's memory files, byte ranges of other
// files and connection strings are refused (see the table in identifierchecks.cpp).
#include <string>


namespace korlin {
namespace gdallib {

// Whether the library opens the GDAL identifier `name` (UTF-8, as GDAL is given it).
bool IsOpenableIdentifier(const std::string& name);

}  // namespace gdallib
}  // namespace korlin

#pragma once
// The raw-GDAL baselines: the same GDAL work the library does for a request, written directly
// against GDAL's C API with nothing of the library or the host in between.
#include <string>

namespace bench {

// Opens `path`, reads its "SUBDATASETS" metadata and closes it again; returns the first
// sub-dataset name, or `path` itself when there is none. The work of one coverage enumeration.
std::string RawEnumerate(const std::string& path);

// One describe: RawEnumerate, then open what it named, read the band count and every band's
// data type, the geotransform, the projection (OGRSpatialReference and AutoIdentifyEPSG), every
// metadata domain with its items split at "=", the driver's long name and the file list, and
// close. Returns a checksum of what was read so that nothing is optimised away.
long RawDescribe(const std::string& path);

// Opens `path` once and closes it again (no enumeration), as a host would open a known name.
void RawOpenClose(const std::string& path);

}  // namespace bench

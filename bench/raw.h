#pragma once
// The raw-GDAL baselines: the same GDAL work the library does for a request, written directly
// against GDAL's C API with nothing of the library or the host in between.
#include <gdal.h>

#include <string>

#include "steps.h"

namespace bench {

// The steps of RawDescribe, in the order it records them into StepTimes.
inline const char* const kRawSteps[] = {
    "open, SUBDATASETS", "bands, types",       "geotransform, SRS, EPSG", "metadata domains",
    "driver long name",  "file list",          "close"};

// Opens `path`, reads its "SUBDATASETS" metadata and closes it again; returns the first
// sub-dataset name, or `path` itself when there is none. The work of one coverage enumeration.
std::string RawEnumerate(const std::string& path);

// One describe of every coverage of `path`, each opened once: open `path` and read its
// "SUBDATASETS"; without sub-datasets describe that same dataset, else open and describe each
// sub-dataset. A describe reads the band count and every band's data type and colour, the
// geotransform, the projection (OGRSpatialReference and AutoIdentifyEPSG), every metadata
// domain with its items split at "=", the driver's long name and the file list. Returns a
// checksum of what was read so that nothing is optimised away. With `times`, the time of each
// step (kRawSteps) is added to it.
long RawDescribe(const std::string& path, StepTimes* times = nullptr);

// Opens `path` once and closes it again (no enumeration), as a host would open a known name.
void RawOpenClose(const std::string& path);

// The items the library's GetMetadata exports, read from the open dataset `h`: every domain,
// every item split at its first "=", into strings. Returns the number of items kept.
long RawMetadata(GDALDatasetH h);

}  // namespace bench

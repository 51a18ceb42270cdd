#pragma once
// The library side of the describe benchmarks, as a host runs it.
#include <string>

namespace bench {

// The sequence gdallib-info runs for one input, through the library alone: get_Datasets,
// get_Coverages, then per coverage get_DisplayName, get_Attributes (with each attribute's node),
// a GDALDatasetWrapper Open, the driver title, the file list, GetGridBoundary(false) with its
// CRS code, name and EPSG code, every band's GDAL band, pixel type, data type and colour, and
// GetMetadata with every object's string fields. Returns a checksum of what was read.
long HostSequence(const std::string& path);

}  // namespace bench

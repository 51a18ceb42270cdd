#pragma once
// The library side of the describe benchmarks, as a host runs it.
#include <string>

#include "steps.h"

namespace bench {

// The steps of HostSequence, in the order it records them into StepTimes.
inline const char* const kHostSteps[] = {
    "get_Datasets",  "get_Coverages",         "get_DisplayName", "Open",
    "get_Attributes", "GetDriverTitle",        "GetFileList",     "GetGridBoundary(false)",
    "bands, pixel types", "CRS code, name, EPSG", "GetMetadata",  "metadata fields (host)",
    "wrapper destroyed"};

// The sequence gdallib-info runs for one input, through the library alone: get_Datasets,
// get_Coverages, then per coverage get_DisplayName, a GDALDatasetWrapper Open (the previous
// coverage's wrapper is destroyed once it is open) and get_Attributes (with each attribute's
// node), get_Attributes first for the one coverage of an input, the driver title, the file
// list, GetGridBoundary(false) with its CRS code, name and EPSG code, every band's GDAL band,
// pixel type, data type and colour, and GetMetadata with every object's string fields. Returns
// a checksum of what was read. With `times`, the time of each step (kHostSteps) is added to it.
long HostSequence(const std::string& path, StepTimes* times = nullptr);

}  // namespace bench

#pragma once
// The fields of a STAC data asset that come from its bands beyond their pixel type and nodata:
// the raster extension's sampling and histogram, statistics computed on request, and the EO
// extension's band names.
#include <nlohmann/json.hpp>

namespace korlin {
namespace gdallib {
class GDALDatasetWrapper;
}
}  // namespace korlin

namespace gdallibinfo {

extern const char* const kEoExtension;
// The raster band field that lists what this run computed ("statistics", "histogram") rather
// than found held by the raster.
extern const char* const kComputedField;

// Adds to `asset` (a data asset whose "raster:bands" has one entry per band, in order) each
// band's "sampling" (from the dataset's AREA_OR_POINT) and "histogram" (the one the raster
// holds, as in a .aux.xml), and "eo:bands" when a band has a description or a colour
// interpretation (name: the description, else the colour interpretation; common_name for red,
// green, blue and yellow). With `computeStatistics`, each band's statistics and a
// 256-bucket histogram are computed as GDAL's approximate statistics are (from the smallest
// overview GDAL picks for them) and marked in kComputedField; nothing is written back to the
// raster's side files. Use it under the wrapper's LockInScopeIfNecessary handle. True when
// "eo:bands" was added.
bool AddBandFields(korlin::gdallib::GDALDatasetWrapper& wrapper, bool computeStatistics,
                   nlohmann::ordered_json& asset);

}  // namespace gdallibinfo

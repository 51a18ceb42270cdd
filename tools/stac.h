#pragma once
// STAC 1.0.0 Items for described coverages (the projection, raster and file extensions), and
// the GDAL values the describe shares with them: a band's nodata, an EPSG code, the GDAL CRS's
// name and WKT2.
// GDAL's own objects are reached through the library's public wrapper only: GetRasterBand(1)
// and the band's dataset, under the wrapper's LockInScopeIfNecessary handle.
#include <nlohmann/json.hpp>
#include <string>

class GDALRasterBand;
class OGRSpatialReference;
namespace korlin {
namespace gdallib {
class GDALDatasetWrapper;
}
}  // namespace korlin

namespace gdallibinfo {

extern const char* const kStacVersion;
extern const char* const kProjectionExtension;
extern const char* const kRasterExtension;
extern const char* const kFileExtension;
// The Item's property that holds the input it was described from, by which a resumed run
// finds the input's Items again.
extern const char* const kInputProperty;

// A band's nodata value: a number, "nan", "inf" or "-inf"; null when the band has none.
nlohmann::ordered_json NoDataValue(GDALRasterBand& band);

// The EPSG code of node `node` of `srs` (nullptr: the CRS itself, its root) when its authority
// is EPSG and the code a whole number, else null.
nlohmann::ordered_json EpsgOfNode(const OGRSpatialReference& srs, const char* node);

// Sets "gdal_name" and "wkt2" of a describe's `crs` object: the GDAL CRS's name and its WKT2
// (one line) when the host has no EPSG code for it (`crs["epsg"]` null), else both null.
void AddGdalCrs(korlin::gdallib::GDALDatasetWrapper& wrapper, nlohmann::ordered_json& crs);

struct StacRequest {
  const std::string* input = nullptr;  // the input as given or found
  bool ignoreGeoreferencing = false;
  const std::string* collection = nullptr;  // --stac-collection, or empty
  // Absolute paths (see DescribeOptions): the output file, the folder of relative hrefs, the
  // Collection's file; null or empty when there is none.
  const std::string* self = nullptr;
  const std::string* relativeTo = nullptr;
  const std::string* collectionFile = nullptr;
  bool statistics = false;  // --stac-statistics: band statistics and histograms computed
  bool checksum = false;    // --stac-checksum: the data asset's file:checksum
};

// The href of absolute path `target` relative to the absolute folder `folder` ("../b/c.tif").
std::string RelativeHref(const std::string& folder, const std::string& target);

// The Item of one described coverage: `coverage` is its describe object (display name, files,
// size, grid with the host CRS), `wrapper` the open coverage.
nlohmann::ordered_json StacItem(const StacRequest& request, const nlohmann::ordered_json& coverage,
                                korlin::gdallib::GDALDatasetWrapper& wrapper);

// The Item id: the input without a leading "./", and for a sub-dataset ":" and its name: what
// follows the file in GDAL's sub-dataset name ("a.nc:sst"), or what comes before it
// ("pages.tif:GTIFF_DIR:2"); in it "%" is written "%25", bytes that are not UTF-8 are
// percent-encoded (safetext.h) and "/" is written "%2F", so that an id holds no "/" and two
// inputs never share one ("d/a.tif" is "d%2Fa.tif").
std::string StacId(const std::string& input, const nlohmann::ordered_json& coverage);

// An ISO 8601 / RFC 3339 text in UTC ("2021-03-04T05:06:07Z") for a date-time as rasters
// write it: TIFF's "2021:03:04 05:06:07", "2021-03-04T05:06:07.5+02:00", "2021-03-04"
// (midnight). Texts without a zone are taken as UTC. False when the text is no date-time.
bool ParseDateTime(const std::string& text, std::string& utc);

}  // namespace gdallibinfo

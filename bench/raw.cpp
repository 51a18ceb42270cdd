/*
 * Does the GDAL reads of a describe straight through the C API and folds the results into a number
 * or string. A scoped handle opens each dataset and closes it on every way out, including
 * exceptions. The full describe first collects sub-dataset names from the opened path, then passes
 * either that dataset or each named one to a shared helper. Both record into the same optional
 * step timer, whose marks each charge the time since the previous mark, so their order decides
 * what a step measures.
 */
#include "raw.h"

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <ogr_spatialref.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bench {
namespace {

// Closes the dataset at the end of the scope.
class Dataset {
 public:
  explicit Dataset(const std::string& name)
      : handle_(GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                           nullptr)) {
    // Throwing here means the destructor never runs, so GDALClose only sees a handle that was
    // opened.
    if (!handle_) throw std::runtime_error("GDAL cannot open " + name);
  }
  ~Dataset() { GDALClose(handle_); }
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;
  GDALDatasetH get() const { return handle_; }

 private:
  GDALDatasetH handle_;
};

// Splits "KEY=VALUE" at its first "="; an item without "=" gives false.
bool SplitItem(const char* item, std::pair<std::string, std::string>& out) {
  const char* eq = std::strchr(item, '=');
  if (!eq) return false;
  // "A=B=C" gives "A" and "B=C"; an item ending in "=" gives an empty value.
  out.first.assign(item, eq);
  out.second.assign(eq + 1);
  return true;
}

}  // namespace

std::string RawEnumerate(const std::string& path) {
  Dataset ds(path);
  char** sub = GDALGetMetadata(ds.get(), "SUBDATASETS");
  const int count = CSLCount(sub);
  for (int i = 0; i < count; ++i) {
    const char* eq = std::strchr(sub[i], '=');
    // The length test keeps eq - 5 inside the item. "SUBDATASET_1_NAME=x" returns "x", while a
    // "_DESC" item is passed over. The result is copied into a string before the dataset closes.
    if (eq && eq - sub[i] >= 5 && std::strncmp(eq - 5, "_NAME", 5) == 0) return eq + 1;
  }
  return path;
}

namespace {

// The facts of one open coverage: band types and colours, size, geotransform, spatial
// reference with its EPSG identification, every metadata domain split into items, the driver's
// long name and the file list.
long DescribeOpen(GDALDatasetH h, StepTimes* times) {
  long sum = 0;
  const int bands = GDALGetRasterCount(h);
  // GDAL numbers bands from 1.
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(h, b);
    sum += GDALGetRasterDataType(band) + GDALGetRasterColorInterpretation(band);
  }
  Mark(times, 1);

  double gt[6];
  // Without a geotransform the spatial reference is skipped too, yet step 2 is still marked.
  if (GDALGetGeoTransform(h, gt) == CE_None) {
    OGRSpatialReference srs(GDALGetProjectionRef(h));
    if (srs.AutoIdentifyEPSG() == OGRERR_NONE) sum += 1;
    const char* code = srs.GetAuthorityCode(srs.IsProjected() ? "PROJCS" : "GEOGCS");
    if (code) sum += std::atoi(code);
  }
  sum += GDALGetRasterXSize(h) + GDALGetRasterYSize(h);
  Mark(times, 2);

  char** domains = GDALGetMetadataDomainList(h);
  std::vector<std::pair<std::string, std::string>> items;
  for (char** d = domains; d && *d; ++d) {
    char** md = GDALGetMetadata(h, *d);
    for (char** i = md; i && *i; ++i) {
      std::pair<std::string, std::string> kv;
      if (SplitItem(*i, kv)) items.push_back(std::move(kv));
    }
  }
  // The domain list belongs to the caller and must be freed; the item lists from GDALGetMetadata
  // stay with the dataset.
  CSLDestroy(domains);
  sum += static_cast<long>(items.size());
  Mark(times, 3);

  const char* title = GDALGetDriverLongName(GDALGetDatasetDriver(h));
  sum += static_cast<long>(std::strlen(title));
  Mark(times, 4);
  char** files = GDALGetFileList(h);
  sum += CSLCount(files);
  CSLDestroy(files);
  Mark(times, 5);
  return sum;
}

}  // namespace

long RawDescribe(const std::string& path, StepTimes* times) {
  if (times) times->Start();
  long sum = 0;
  {
    Dataset ds(path);
    std::vector<std::string> names;
    char** sub = GDALGetMetadata(ds.get(), "SUBDATASETS");
    for (char** i = sub; i && *i; ++i) {
      const char* eq = std::strchr(*i, '=');
      if (eq && eq - *i >= 5 && std::strncmp(eq - 5, "_NAME", 5) == 0) names.emplace_back(eq + 1);
    }
    Mark(times, 0);
    if (names.empty()) sum = DescribeOpen(ds.get(), times);
    for (const std::string& name : names) {
      {
        Dataset coverage(name);
        // Adds each coverage's open to step 0, on top of the container's.
        Mark(times, 0);
        sum += DescribeOpen(coverage.get(), times);
      }
      // Placed after the inner scope so that the coverage's close is timed as step 6.
      Mark(times, 6);
    }
  }
  Mark(times, 6);
  return sum;
}

void RawOpenClose(const std::string& path) { Dataset ds(path); }

long RawMetadata(GDALDatasetH h) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
  char** domains = GDALGetMetadataDomainList(h);
  for (char** d = domains; d && *d; ++d) {
    std::vector<std::pair<std::string, std::string>> members;
    for (char** i = GDALGetMetadata(h, *d); i && *i; ++i) {
      std::pair<std::string, std::string> kv;
      if (SplitItem(*i, kv)) members.push_back(std::move(kv));
    }
    // Copies the domain name before the list is freed; domains with no kept items are dropped.
    if (!members.empty()) out.emplace_back(*d, std::move(members));
  }
  CSLDestroy(domains);
  long sum = 0;
  for (const auto& domain : out) sum += static_cast<long>(domain.second.size());
  return sum;
}

}  // namespace bench

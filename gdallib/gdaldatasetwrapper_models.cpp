// GDALDatasetWrapper::GetGCPs and HasRPC: the dataset's georeferencing besides a geotransform,
// its ground control points and its rational polynomial (RPC) model, as GDAL holds them.
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/raise.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {

namespace {

const char* const kGetGCPs = "korlin::gdallib::GDALDatasetWrapper::GetGCPs";
const char* const kHasRPC = "korlin::gdallib::GDALDatasetWrapper::HasRPC";
const char* const kEpsgAuthority = "EPSG";
const char* const kRpcDomain = "RPC";

// The CRS as one line of WKT2 (2015), the form the library's users compare and print; empty when
// GDAL cannot write it so.
std::wstring Wkt2(const OGRSpatialReference& srs) {
  const char* const options[] = {"FORMAT=WKT2_2015", "MULTILINE=NO", nullptr};
  char* text = nullptr;
  const OGRErr err = srs.exportToWkt(&text, options);
  const CPLText held(text);
  return err == OGRERR_NONE && held ? txt::twiden(held.get()) : std::wstring();
}

// The EPSG code GDAL attached to the CRS as a whole (its root node), when it is a whole number.
std::optional<int> RootEpsgCode(const OGRSpatialReference& srs) {
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (authority == nullptr || code == nullptr || !EQUAL(authority, kEpsgAuthority)) return {};
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(code, &end, 10);
  if (errno != 0 || end == code || *end != '\0' || value <= 0 || value > INT_MAX) return {};
  return static_cast<int>(value);
}

}  // namespace

std::optional<GDALDatasetWrapper::GCPSummary> GDALDatasetWrapper::GetGCPs() {
  if (!impl->dataset) Raise(kWrapperSourceFile, kGetGCPs, __LINE__, kNoDatasetMessage);
  const boost::shared_ptr<void> lock = LockInScopeIfNecessary();
  const SettingsInForce settings = GDALDatasetWrapperAccess::SettingsScope(*this);

  GDALDataset& dataset = *impl->dataset;
  const int count = dataset.GetGCPCount();
  if (count <= 0) return {};
  GCPSummary summary;
  summary.count = count;
  if (const OGRSpatialReference* srs = dataset.GetGCPSpatialRef()) {
    summary.epsg = RootEpsgCode(*srs);
    summary.wkt2 = Wkt2(*srs);
  }
  return summary;
}

bool GDALDatasetWrapper::HasRPC() {
  if (!impl->dataset) Raise(kWrapperSourceFile, kHasRPC, __LINE__, kNoDatasetMessage);
  const boost::shared_ptr<void> lock = LockInScopeIfNecessary();
  const SettingsInForce settings = GDALDatasetWrapperAccess::SettingsScope(*this);

  char** items = impl->dataset->GetMetadata(kRpcDomain);
  if (items == nullptr || *items == nullptr) return false;
  // GDAL reports a domain that lacks a required item as a failure; here it only means "no model".
  const QuietErrors quiet;
  GDALRPCInfoV2 model;
  return GDALExtractRPCInfoV2(items, &model) != FALSE;
}

}  // namespace gdallib
}  // namespace korlin

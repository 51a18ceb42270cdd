#pragma once
// The host's coverage-identifier interface over GDAL: datasets in a resource, coverages (the
// dataset itself or each GDAL sub-dataset) in a dataset, display names and attribute URIs.
#include <string>
#include <vector>

#include "gdallib/export.h"
#include "host/raster.h"
#include "host/uri.h"

namespace korlin {
namespace gdallib {

// A stateless handle: create, copy and share it freely; one object may serve any number of
// threads. Failures are raised as ErrorException.
class GDALLIB_API GridCoverageIdentifierGDAL : public korlin::raster::GridCoverageIdentifier {
 public:
  GridCoverageIdentifierGDAL();
  ~GridCoverageIdentifierGDAL() override;

  // One "DatasetNode" URI for each band of the default coverage that is not an alpha band.
  std::vector<urilib::URI> get_Attributes(const urilib::URI& uri) const override;
  // The identifier URIs of the coverages of a file, proxy file, S3 or identifier URI, in
  // GDAL's order.
  std::vector<urilib::URI> get_Coverages(const urilib::URI& uri) const override;
  // The first coverage of get_Coverages; raises when there is none.
  urilib::URI get_DefaultCoverage(const urilib::URI& uri) const override;
  // The dataset (a whole file or S3 object) that holds the resource: zero or one URI.
  std::vector<urilib::URI> get_Datasets(const urilib::URI& uri) const override;
  // Not supported: always raises.
  std::vector<urilib::URI> get_InternalResolutionLevels(const urilib::URI& uri) const override;
  // Not supported: always raises, deletes nothing.
  void delete_Dataset(const urilib::URI& uri) const override;

  // The GDAL identifier of an identifier URI; raises for any other URI.
  virtual std::wstring get_DisplayName(const urilib::URI& uri) const;

  // The colon-separated parts of the GDAL identifier of an identifier URI (double quotes
  // group, empty parts dropped).
  std::vector<std::wstring> get_SubDatasetParts(const urilib::URI& uri) const;
};

// Messages raised by GridCoverageIdentifierGDAL.
GDALLIB_API extern const char* const kNoGDALIdMessage;          // no GDAL identifier
GDALLIB_API extern const char* const kNotOpenedInGDALMessage;   // no driver opens it
GDALLIB_API extern const char* const kNoCoverageMessage;        // get_Coverages gave none
GDALLIB_API extern const char* const kUnrecognizedSchemeMessage;
GDALLIB_API extern const char* const kDisplayNameMessage;
GDALLIB_API extern const char* const kResolutionLevelsMessage;
GDALLIB_API extern const char* const kDeleteDatasetMessage;

}  // namespace gdallib
}  // namespace korlin

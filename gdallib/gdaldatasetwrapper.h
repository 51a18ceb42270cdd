#pragma once
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "gdallib/export.h"
#include "host/raster.h"
#include "host/uri.h"

class MifObject;
namespace korlin {
namespace raster {
class GridBoundary;
}
}  // namespace korlin

namespace korlin {
namespace gdallib {

struct GDALDatasetWrapperImpl;
struct GDALDatasetWrapperAccess;

// The host's handle on one opened GDAL raster dataset. One wrapper is used by one thread at a
// time; distinct wrappers may be used on distinct threads at once.
class GDALLIB_API GDALDatasetWrapper {
 public:
  GDALDatasetWrapper();
  ~GDALDatasetWrapper();

  // Opens the dataset `uri` names (identifier, file, proxy file or S3 URI); a file with
  // sub-datasets opens the first. Raises ErrorException on failure.
  void Open(const urilib::URI& uri);
  // A handle that holds the global open lock until its last copy goes, when this wrapper's
  // dataset needed a thread-unsafe driver; otherwise it holds nothing.
  boost::shared_ptr<void> LockInScopeIfNecessary();

  int GetRasterCount();
  GDALRasterBand* GetRasterBand(int band);

  PixelType GetPixelType(int band);
  static GDALDataType GetGDALDataType(PixelType type);

  boost::shared_ptr<korlin::raster::GridBoundary> GetGridBoundary(bool ignoreGeoreferencing);

  std::map<std::wstring, boost::shared_ptr<MifObject>> GetMetadata();

  std::wstring GetDriverTitle();
  std::vector<std::wstring> GetFileList();

 private:
  friend struct GDALDatasetWrapperAccess;
  boost::shared_ptr<GDALDatasetWrapperImpl> impl;
};

}  // namespace gdallib
}  // namespace korlin

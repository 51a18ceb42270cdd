// The host sequence of a describe (library.h).
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "host/common.h"
#include "host/crs.h"
#include "host/raster.h"
#include "host/uri.h"
#include "library.h"

namespace bench {
namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;

long DescribeCoverage(const GridCoverageIdentifierGDAL& identifier, const urilib::URI& coverage) {
  long sum = static_cast<long>(identifier.get_DisplayName(coverage).size());
  for (const urilib::URI& attribute : identifier.get_Attributes(coverage))
    sum += static_cast<long>(attribute.getQueryItemValue(L"node").size());

  GDALDatasetWrapper wrapper;
  wrapper.Open(coverage);
  sum += static_cast<long>(wrapper.GetDriverTitle().size());
  sum += static_cast<long>(wrapper.GetFileList().size());
  boost::shared_ptr<korlin::raster::GridBoundary> grid = wrapper.GetGridBoundary(false);
  sum += grid->get_LastColumn() + grid->get_LastRow();
  for (int b = 1; b <= wrapper.GetRasterCount(); ++b) {
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    sum += static_cast<long>(wrapper.GetPixelType(b)) + band->GetRasterDataType() +
           band->GetColorInterpretation();
  }
  const boost::shared_ptr<korlin::raster::GridCRS>& gridCrs = grid->get_GridCRS();
  if (gridCrs && gridCrs->get_CRS()) {
    const auto& crs = gridCrs->get_CRS();
    sum += crs->getEPSGCode() + static_cast<long>(crs->getCode().size() + crs->getName().size());
  }
  for (const auto& entry : wrapper.GetMetadata())
    sum += static_cast<long>(entry.second->GetStringFields().size());
  return sum;
}

}  // namespace

long HostSequence(const std::string& path) {
  const GridCoverageIdentifierGDAL identifier;
  const urilib::URI uri = urilib::URI::fromFile(txt::widen(path));
  long sum = static_cast<long>(identifier.get_Datasets(uri).size());
  for (const urilib::URI& coverage : identifier.get_Coverages(uri))
    sum += DescribeCoverage(identifier, coverage);
  return sum;
}

}  // namespace bench

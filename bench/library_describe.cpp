// The host sequence of a describe (library.h).
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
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

// As the tool describes a coverage: the wrapper is opened and `held` (the previous coverage's
// wrapper) let go only then, get_Attributes follows while the wrapper is open; for the one
// coverage of an input, get_Attributes comes first (the dataset get_Coverages parked goes on
// through it to the wrapper). Both are timed as their steps, whichever comes first.
long DescribeCoverage(const GridCoverageIdentifierGDAL& identifier, const urilib::URI& coverage,
                      bool onlyCoverage, std::unique_ptr<GDALDatasetWrapper>& held,
                      StepTimes* times) {
  long sum = static_cast<long>(identifier.get_DisplayName(coverage).size());
  Mark(times, 2);
  auto attributes = [&] {
    for (const urilib::URI& attribute : identifier.get_Attributes(coverage))
      sum += static_cast<long>(attribute.getQueryItemValue(L"node").size());
  };
  if (onlyCoverage) {
    attributes();
    Mark(times, 4);
  }
  auto opened = std::make_unique<GDALDatasetWrapper>();
  opened->Open(coverage);
  held = std::move(opened);
  GDALDatasetWrapper& wrapper = *held;
  Mark(times, 3);
  if (!onlyCoverage) {
    attributes();
    Mark(times, 4);
  }
  sum += static_cast<long>(wrapper.GetDriverTitle().size());
  Mark(times, 5);
  sum += static_cast<long>(wrapper.GetFileList().size());
  Mark(times, 6);
  boost::shared_ptr<korlin::raster::GridBoundary> grid = wrapper.GetGridBoundary(false);
  sum += grid->get_LastColumn() + grid->get_LastRow();
  Mark(times, 7);
  for (int b = 1; b <= wrapper.GetRasterCount(); ++b) {
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    sum += static_cast<long>(wrapper.GetPixelType(b)) + band->GetRasterDataType() +
           band->GetColorInterpretation();
  }
  Mark(times, 8);
  const boost::shared_ptr<korlin::raster::GridCRS>& gridCrs = grid->get_GridCRS();
  if (gridCrs && gridCrs->get_CRS()) {
    const auto& crs = gridCrs->get_CRS();
    sum += crs->getEPSGCode() + static_cast<long>(crs->getCode().size() + crs->getName().size());
  }
  Mark(times, 9);
  std::map<std::wstring, boost::shared_ptr<MifObject>> metadata = wrapper.GetMetadata();
  Mark(times, 10);
  for (const auto& entry : metadata)
    sum += static_cast<long>(entry.second->GetStringFields().size());
  Mark(times, 11);
  return sum;
}

}  // namespace

long HostSequence(const std::string& path, StepTimes* times) {
  if (times) times->Start();
  const GridCoverageIdentifierGDAL identifier;
  const urilib::URI uri = urilib::URI::fromFile(txt::widen(path));
  long sum = static_cast<long>(identifier.get_Datasets(uri).size());
  Mark(times, 0);
  const std::vector<urilib::URI> coverages = identifier.get_Coverages(uri);
  Mark(times, 1);
  {
    std::unique_ptr<GDALDatasetWrapper> held;
    for (const urilib::URI& coverage : coverages)
      sum += DescribeCoverage(identifier, coverage, coverages.size() == 1, held, times);
  }
  Mark(times, 12);
  return sum;
}

}  // namespace bench

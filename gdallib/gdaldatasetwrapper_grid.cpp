// GDALDatasetWrapper::GetGridBoundary: the pixel extent of the open dataset with its
// georeferencing (transform from map to grid coordinates and the host CRS).
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "gdallib/gdalcrsutils.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/crscache.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "gdallib/internal/gdalhandles.h"
#include "host/crs.h"
#include "host/error.h"
#include "host/raster.h"

namespace korlin {
namespace gdallib {

namespace {

const char* const kGetGridBoundary = "korlin::gdallib::GDALDatasetWrapper::GetGridBoundary";
const wchar_t* const kTovaAuthority = L"TOVA";
const wchar_t* const kUnknownCRSCode = L"MORVANE/Predefined/Coordinate Reference Systems/2D/Unknown";
const wchar_t* const kGridSourceName = L"GDALDataset";

}  // namespace

boost::shared_ptr<korlin::raster::GridBoundary> GDALDatasetWrapper::GetGridBoundary(
    bool ignoreGeoreferencing) {
  ErrorException error(kWrapperSourceFile, kGetGridBoundary);
  if (!impl->dataset) error.Throw(__LINE__, kNoDatasetMessage);
  boost::shared_ptr<korlin::raster::GridBoundary> result;
  boost::shared_ptr<korlin::raster::GridCRS> gridCRS;
  // Taken only after the check for an open dataset, because LockInScopeIfNecessary reads the
  // settings that Open stored. The global lock is not recursive, so a caller that still holds a
  // handle of its own must let it go first.
  const boost::shared_ptr<void> lock = LockInScopeIfNecessary();
  // The handle above carries the settings only for a network dataset; this scope puts them in
  // force for a local one too. Declared after the lock, it is undone before the lock is released.
  const SettingsInForce settings = GDALDatasetWrapperAccess::SettingsScope(*this);

  GDALDataset& dataset = *impl->dataset;
  double gt[6] = {0, 0, 0, 0, 0, 0};
  // A dataset without a geotransform takes the same path as a caller who asks to ignore it. With
  // gt = {500000, 30, 0, 4600000, 0, -30} the shifted origin below is (500015, 4599985).
  if (!ignoreGeoreferencing && dataset.GetGeoTransform(gt) == CE_None) {
    // Grid (column, row) to map; the shift moves the origin from the corner to the centre of
    // the first pixel along the diagonal terms only.
    XForm forward(xfr_XFormCreateUsingCoeffs(gt[1], gt[2], gt[0] + 0.5 * gt[1], gt[4], gt[5],
                                             gt[3] + 0.5 * gt[5], error.GetErrorReport()),
                  true);
    error.Check(__LINE__);

    // The same WKT gives the same CRS: remembered on this thread (crscache.h).
    const char* projection = dataset.GetProjectionRef();
    boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem> crs =
        RememberedCrs(projection != nullptr ? projection : "", [projection] {
          boost::shared_ptr<OGRSpatialReference> srs(new OGRSpatialReference(projection),
                                                     SpatialReferenceDeleter());
          // Null here means that no usable EPSG code was found, so the catalogue's unknown-CRS
          // entry stands in; without a factory the CRS stays null.
          HostCrs found = GDALCRSUtils::GetCoordinateReferenceSystem(srs);
          if (!found) {
            boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory> factory =
                coordinateReferencing::ReferencingFactoryFinder::getCRSAuthorityFactory(
                    kTovaAuthority, coordinateReferencing::Hints());
            if (factory) found = factory->createFromCode(kUnknownCRSCode);
          }
          return found;
        });

    // GridCRS takes map to grid, the reverse of forward: in the example above, (500015, 4599985)
    // becomes (0, 0). Coefficients with gt[1] * gt[5] equal to gt[2] * gt[4] have no inverse, and
    // the check below raises.
    XForm inverse(xfr_XFormInvert(forward.get_Handle(), nullptr, error.GetErrorReport()), true);
    error.Check(__LINE__);

    gridCRS = boost::make_shared<korlin::raster::GridCRS>(inverse, crs, impl->uri.toEncodedString(),
                                                          kGridSourceName);
  } else {
    XForm identity(xfr_XFormNew(), true);
    gridCRS = boost::make_shared<korlin::raster::GridCRS>(
        identity, boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>(),
        impl->uri.toEncodedString(), kGridSourceName);
  }

  const int height = dataset.GetRasterYSize();
  const int width = dataset.GetRasterXSize();
  // The bounds are inclusive: a raster of 512 by 256 pixels gives 0, 0, 511, 255.
  result = boost::make_shared<korlin::raster::GridBoundary>(0, 0, width - 1, height - 1, gridCRS);
  return result;
}

}  // namespace gdallib
}  // namespace korlin

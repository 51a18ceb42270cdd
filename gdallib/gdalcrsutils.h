#pragma once
/// @file
/// GDAL spatial references, and PCI projection strings, to CRSs of the host's catalogue.
#include <ogr_spatialref.h>

#include <boost/shared_ptr.hpp>
#include <string>

#include "gdallib/export.h"
#include "host/crs.h"

namespace korlin {
namespace gdallib {

/// Conversions from GDAL's spatial references to CRSs of the host's catalogue. Stateless; every
/// member may be called from any number of threads at once.
class GDALLIB_API GDALCRSUtils {
 public:
  GDALCRSUtils() = delete;

  /// The host CRS for `srs`, or null when no usable EPSG code can be established for it (null
  /// `srs` included). The EPSG code of a projected CRS is corrected by its linear unit through
  /// the State Plane units table. Lets GDAL attach the authority codes it recognises to `srs`.
  /// An EPSG code text that is not a whole number raises boost::bad_lexical_cast.
  static boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>
  GetCoordinateReferenceSystem(const boost::shared_ptr<OGRSpatialReference>& srs);

  /// The host CRS for a PCI projection string, or null. A string GDAL cannot import gives null.
  static boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>
  GetCoordinateReferenceSystemFromPCI(const std::wstring& pciProjection);
};

}  // namespace gdallib
}  // namespace korlin

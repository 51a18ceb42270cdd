#pragma once
// The WGS84 longitude/latitude footprint of a raster's extent, as GeoJSON wants it (RFC 7946):
// each edge densified until the curved edge is followed to a tenth of a pixel, closed rings
// wound counter-clockwise, split into a MultiPolygon at the antimeridian, and a pole the raster
// contains taken in (the ring runs along the pole's parallel).
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

class GDALDataset;
class OGRSpatialReference;

namespace gdallibinfo {

struct LonLat {
  double lon = 0;
  double lat = 0;
};

struct Footprint {
  std::vector<std::vector<LonLat>> polygons;  // exterior rings, closed (first point repeated)
  std::array<double, 4> bbox{};               // west, south, east, north (west > east across 180)

  // {"type": "Polygon" or "MultiPolygon", "coordinates": ...}
  nlohmann::ordered_json Geometry() const;
};

// Pixel corner coordinates (column, row) of a grid to WGS84 longitude/latitude, and back.
class PixelTransform {
 public:
  virtual ~PixelTransform() = default;
  // In place: x, y hold columns and rows, then longitudes and latitudes; ok[i] is 0 for a
  // point that does not transform.
  virtual void Forward(std::size_t n, double* x, double* y, int* ok) = 0;
  // In place: a longitude and latitude to a column and row; false when it does not transform.
  virtual bool Inverse(double& x, double& y) = 0;
};

// The footprint of a `width` x `height` grid through `transform`.
bool ComputeFootprint(PixelTransform& transform, int width, int height, Footprint& out);

// The footprint of `ds` through GDAL's own pixel-to-WGS84 transformer
// (GDALCreateGenImgProjTransformer2 with no options but the WGS84 target): its geotransform
// unless that is the identity, else its GCPs (a polynomial of the order GDAL picks), else its
// RPC model at the height GDAL takes when given no DEM. For a grid without a geotransform.
bool ComputeGdalFootprint(GDALDataset& ds, int width, int height, Footprint& out);

// The footprint of a `width` x `height` grid whose pixel corners map to `srs` by GDAL's
// geotransform `gt`. `srsKey` names the CRS (its WKT): the transformations to and from WGS84
// are built once per key and thread, then reused. False when no footprint can be had (the CRS
// cannot be transformed to WGS84, too few edge points transform).
bool ComputeFootprint(const OGRSpatialReference& srs, const std::string& srsKey,
                      const std::array<double, 6>& gt, int width, int height, Footprint& out);

}  // namespace gdallibinfo

#pragma once
// The WGS84 longitude/latitude footprint of a raster's extent, as GeoJSON wants it (RFC 7946):
// each edge densified until the curved edge is followed to a tenth of a pixel, closed rings
// wound counter-clockwise, split into a MultiPolygon at the antimeridian, and a pole the raster
// contains taken in (the ring runs along the pole's parallel).
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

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

// The footprint of a `width` x `height` grid whose pixel corners map to `srs` by GDAL's
// geotransform `gt`. `srsKey` names the CRS (its WKT): the transformations to and from WGS84
// are built once per key and thread, then reused. False when no footprint can be had (the CRS
// cannot be transformed to WGS84, too few edge points transform).
bool ComputeFootprint(const OGRSpatialReference& srs, const std::string& srsKey,
                      const std::array<double, 6>& gt, int width, int height, Footprint& out);

}  // namespace gdallibinfo

#include "footprint.h"

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

namespace gdallibinfo {
namespace {

// Each edge starts as this many segments; a segment whose transformed midpoint leaves its
// chord by more than a tenth of the local pixel size is halved, round after round.
constexpr int kFirstSegmentsPerEdge = 8;
constexpr int kMaxRounds = 16;
constexpr std::size_t kMaxRingPoints = 1 << 16;
constexpr double kPixelFraction = 0.1;
constexpr double kMinTolerance = 1e-9;  // degrees: below this the edge counts as followed
// Transformations kept per thread: a collection rarely has more CRSs; past this the cache is
// emptied and refilled, never grown without bound.
constexpr std::size_t kMaxCachedCrs = 64;
constexpr double kMinPieceArea = 1e-12;
constexpr double kSnap = 1e-9;  // degrees
// GDAL's transformer to longitude and latitude in that order (it takes a target given so in
// GIS axis order).
const char* const kWgs84Target = "DST_SRS=EPSG:4326";

struct CtDeleter {
  void operator()(OGRCoordinateTransformation* ct) const {
    OGRCoordinateTransformation::DestroyCT(ct);
  }
};
using CtPtr = std::unique_ptr<OGRCoordinateTransformation, CtDeleter>;

struct Transforms {
  CtPtr toWgs84;
  CtPtr fromWgs84;
};

// PROJ's complaints about points outside a projection's domain are expected here: the points
// that fail are left out, the input gets no warning for them.
class QuietErrors {
 public:
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() { CPLPopErrorHandler(); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
};

const Transforms& TransformsFor(const OGRSpatialReference& srs, const std::string& key) {
  thread_local std::unordered_map<std::string, Transforms> cache;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= kMaxCachedCrs) cache.clear();
  OGRSpatialReference source(srs);
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  Transforms t;
  t.toWgs84.reset(OGRCreateCoordinateTransformation(&source, &wgs84));
  if (t.toWgs84) t.fromWgs84.reset(OGRCreateCoordinateTransformation(&wgs84, &source));
  return cache.emplace(key, std::move(t)).first->second;
}

// Into (-180, 180].
double Wrap(double d) {
  while (d > 180) d -= 360;
  while (d <= -180) d += 360;
  return d;
}

struct Node {
  double col, row;  // pixel corner coordinates
  double lon = 0, lat = 0;
  bool ok = false;
  bool settled = false;  // the segment to the next node needs no more points
};

void Transform(PixelTransform& transform, std::vector<Node*>& nodes) {
  const std::size_t n = nodes.size();
  if (n == 0) return;
  std::vector<double> x(n), y(n);
  std::vector<int> ok(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = nodes[i]->col;
    y[i] = nodes[i]->row;
  }
  transform.Forward(n, x.data(), y.data(), ok.data());
  for (std::size_t i = 0; i < n; ++i) {
    nodes[i]->ok = ok[i] != 0 && std::isfinite(x[i]) && std::isfinite(y[i]);
    nodes[i]->lon = x[i];
    nodes[i]->lat = y[i];
  }
}

// A geotransform, then a CRS's transformations to and from WGS84.
class GeoTransformPixels : public PixelTransform {
 public:
  GeoTransformPixels(const Transforms& t, const std::array<double, 6>& gt) : t_(t), gt_(gt) {}

  void Forward(std::size_t n, double* x, double* y, int* ok) override {
    for (std::size_t i = 0; i < n; ++i) {
      const double col = x[i], row = y[i];
      x[i] = gt_[0] + col * gt_[1] + row * gt_[2];
      y[i] = gt_[3] + col * gt_[4] + row * gt_[5];
    }
    t_.toWgs84->Transform(n, x, y, nullptr, ok);
  }

  bool Inverse(double& x, double& y) override {
    if (!t_.fromWgs84) return false;
    int ok = 0;
    if (!t_.fromWgs84->Transform(1, &x, &y, nullptr, &ok) || !ok) return false;
    std::array<double, 6> forward = gt_;  // GDAL's signature takes a non-const array
    double inverse[6];
    if (!GDALInvGeoTransform(forward.data(), inverse)) return false;
    const double col = inverse[0] + x * inverse[1] + y * inverse[2];
    const double row = inverse[3] + x * inverse[4] + y * inverse[5];
    x = col;
    y = row;
    return true;
  }

 private:
  const Transforms& t_;
  const std::array<double, 6> gt_;
};

struct TransformerDeleter {
  void operator()(void* t) const { GDALDestroyGenImgProjTransformer(t); }
};

// GDAL's own transformer of a dataset's pixels to WGS84 longitude and latitude.
class GdalPixels : public PixelTransform {
 public:
  explicit GdalPixels(GDALDataset& ds) {
    const char* const options[] = {kWgs84Target, nullptr};
    transformer_.reset(GDALCreateGenImgProjTransformer2(GDALDataset::ToHandle(&ds), nullptr,
                                                        const_cast<char**>(options)));
  }
  bool ok() const { return transformer_ != nullptr; }

  void Forward(std::size_t n, double* x, double* y, int* ok) override {
    std::vector<double> z(n, 0.0);
    GDALGenImgProjTransform(transformer_.get(), FALSE, static_cast<int>(n), x, y, z.data(), ok);
  }

  bool Inverse(double& x, double& y) override {
    double z = 0;
    int ok = 0;
    GDALGenImgProjTransform(transformer_.get(), TRUE, 1, &x, &y, &z, &ok);
    return ok != 0 && std::isfinite(x) && std::isfinite(y);
  }

 private:
  std::unique_ptr<void, TransformerDeleter> transformer_;
};

// The ring of edge points, densified where the edges curve.
std::vector<Node> EdgeRing(PixelTransform& transform, int width, int height) {
  const double corners[4][2] = {{0, 0}, {double(width), 0}, {double(width), double(height)},
                                {0, double(height)}};
  std::vector<Node> ring;
  for (int e = 0; e < 4; ++e) {
    const double* a = corners[e];
    const double* b = corners[(e + 1) % 4];
    for (int k = 0; k < kFirstSegmentsPerEdge; ++k) {
      const double t = double(k) / kFirstSegmentsPerEdge;
      Node node;
      node.col = a[0] + t * (b[0] - a[0]);
      node.row = a[1] + t * (b[1] - a[1]);
      ring.push_back(node);
    }
  }
  std::vector<Node*> all;
  for (Node& n : ring) all.push_back(&n);
  Transform(transform, all);

  for (int round = 0; round < kMaxRounds && ring.size() < kMaxRingPoints; ++round) {
    std::vector<Node> mids;
    std::vector<std::size_t> at;  // the segment each midpoint halves
    for (std::size_t i = 0; i < ring.size(); ++i) {
      Node& a = ring[i];
      const Node& b = ring[(i + 1) % ring.size()];
      if (a.settled) continue;
      if (!a.ok || !b.ok) {
        a.settled = true;
        continue;
      }
      Node mid;
      mid.col = 0.5 * (a.col + b.col);
      mid.row = 0.5 * (a.row + b.row);
      mids.push_back(mid);
      at.push_back(i);
    }
    if (mids.empty()) break;
    std::vector<Node*> pointers;
    for (Node& m : mids) pointers.push_back(&m);
    Transform(transform, pointers);
    std::vector<char> split(ring.size(), 0);
    for (std::size_t j = 0; j < mids.size(); ++j) {
      Node& a = ring[at[j]];
      const Node& b = ring[(at[j] + 1) % ring.size()];
      const Node& m = mids[j];
      const double pixels = std::hypot(b.col - a.col, b.row - a.row);
      const double dLon = Wrap(b.lon - a.lon), dLat = b.lat - a.lat;
      const double tolerance =
          std::max(kMinTolerance, kPixelFraction * std::hypot(dLon, dLat) / pixels);
      const double offLon = Wrap(m.lon - a.lon) - 0.5 * dLon, offLat = m.lat - a.lat - 0.5 * dLat;
      if (m.ok && std::hypot(offLon, offLat) > tolerance) {
        split[at[j]] = 1;
      } else {
        a.settled = true;
      }
    }
    std::vector<Node> next;
    next.reserve(ring.size() + mids.size());
    std::size_t j = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      next.push_back(ring[i]);
      while (j < at.size() && at[j] < i) ++j;
      if (j < at.size() && at[j] == i && split[i]) next.push_back(mids[j]);
    }
    ring.swap(next);
  }
  ring.erase(std::remove_if(ring.begin(), ring.end(), [](const Node& n) { return !n.ok; }),
             ring.end());
  return ring;
}

// Whether the pole at `lat` (90 or -90) falls inside the raster's extent.
bool ContainsPole(PixelTransform& transform, int width, int height, double lat) {
  double col = 0, row = lat;
  if (!transform.Inverse(col, row)) return false;
  return col >= 0 && col <= width && row >= 0 && row <= height;
}

using Ring = std::vector<LonLat>;

// Twice the signed area (counter-clockwise positive) of a closed ring.
double Area2(const Ring& r) {
  double s = 0;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) s += r[i].lon * r[i + 1].lat - r[i + 1].lon * r[i].lat;
  return s;
}

// One half-plane step of Sutherland-Hodgman on a closed ring: keeps lon >= bound (keepAbove)
// or lon <= bound.
Ring ClipLon(const Ring& in, double bound, bool keepAbove) {
  Ring out;
  if (in.size() < 2) return out;
  auto inside = [&](const LonLat& p) { return keepAbove ? p.lon >= bound : p.lon <= bound; };
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    const LonLat& a = in[i];
    const LonLat& b = in[i + 1];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) {
      const double t = (bound - a.lon) / (b.lon - a.lon);
      out.push_back({bound, a.lat + t * (b.lat - a.lat)});
    }
  }
  if (!out.empty()) out.push_back(out.front());
  return out;
}

Ring Strip(const Ring& ring, double west, double shift) {
  Ring piece = ClipLon(ClipLon(ring, west, true), west + 360, false);
  for (LonLat& p : piece) p.lon += shift;
  return piece;
}

// A ring that goes once round a pole, as one polygon that takes the pole in: cut where it
// crosses the antimeridian, so that it runs from -180 (plus a multiple of 360) a full turn
// east, then along the pole's parallel back. `ring` is open and unwrapped; `closing` is the
// unwrapped longitude of its first point after the full turn.
Ring CapRing(Ring ring, double closing, double poleLat) {
  if (closing < ring.front().lon) {  // westward: the same ring walked the other way
    std::reverse(ring.begin(), ring.end());
    closing = ring.back().lon + Wrap(ring.front().lon - ring.back().lon);
  }
  const std::size_t n = ring.size();
  const double turn = closing - ring.front().lon;
  auto at = [&](std::size_t j) {  // the j-th point along the ring, a turn on per lap
    LonLat p = ring[j % n];
    p.lon += turn * double(j / n);
    return p;
  };
  const double cut = -180 + 360 * std::ceil((ring.front().lon + 180) / 360);
  Ring out;
  for (std::size_t j = 0; j < n; ++j) {
    const LonLat a = at(j), b = at(j + 1);
    if (!(a.lon <= cut && cut <= b.lon) || a.lon == b.lon) continue;
    const double lat = a.lat + (cut - a.lon) / (b.lon - a.lon) * (b.lat - a.lat);
    out.push_back({cut, lat});
    for (std::size_t k = j + 1; k <= j + n; ++k) {
      const LonLat p = at(k);
      if (p.lon != out.back().lon || p.lat != out.back().lat) out.push_back(p);
    }
    out.push_back({cut + 360, lat});
    out.push_back({cut + 360, poleLat});
    out.push_back({cut, poleLat});
    return out;
  }
  // No crossing found (a ring that turns back on itself): the plain cap.
  out = ring;
  out.push_back({closing, ring.front().lat});
  out.push_back({closing, poleLat});
  out.push_back({ring.front().lon, poleLat});
  return out;
}

}  // namespace

nlohmann::ordered_json Footprint::Geometry() const {
  auto ringJson = [](const Ring& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const LonLat& p : r) out.push_back({p.lon, p.lat});
    return out;
  };
  nlohmann::ordered_json g;
  if (polygons.size() == 1) {
    g["type"] = "Polygon";
    g["coordinates"] = nlohmann::ordered_json::array({ringJson(polygons[0])});
  } else {
    g["type"] = "MultiPolygon";
    g["coordinates"] = nlohmann::ordered_json::array();
    for (const Ring& r : polygons) g["coordinates"].push_back(nlohmann::ordered_json::array({ringJson(r)}));
  }
  return g;
}

bool ComputeFootprint(const OGRSpatialReference& srs, const std::string& srsKey,
                      const std::array<double, 6>& gt, int width, int height, Footprint& out) {
  if (width <= 0 || height <= 0) return false;
  QuietErrors quiet;
  const Transforms& t = TransformsFor(srs, srsKey);
  if (!t.toWgs84) return false;
  GeoTransformPixels transform(t, gt);
  return ComputeFootprint(transform, width, height, out);
}

bool ComputeGdalFootprint(GDALDataset& ds, int width, int height, Footprint& out) {
  if (width <= 0 || height <= 0) return false;
  QuietErrors quiet;
  GdalPixels transform(ds);
  return transform.ok() && ComputeFootprint(transform, width, height, out);
}

bool ComputeFootprint(PixelTransform& transform, int width, int height, Footprint& out) {
  if (width <= 0 || height <= 0) return false;
  QuietErrors quiet;
  const std::vector<Node> edge = EdgeRing(transform, width, height);
  if (edge.size() < 3) return false;

  // Longitudes unwrapped along the ring, so that no step jumps across the antimeridian.
  Ring ring;
  ring.reserve(edge.size() + 4);
  ring.push_back({edge[0].lon, edge[0].lat});
  for (std::size_t i = 1; i < edge.size(); ++i) {
    ring.push_back({ring.back().lon + Wrap(edge[i].lon - edge[i - 1].lon), edge[i].lat});
  }
  const double closing = ring.back().lon + Wrap(edge[0].lon - edge.back().lon);
  const bool cap = std::fabs(closing - ring.front().lon) > 180;  // the ring goes round a pole
  if (cap) {
    double poleLat = 0;
    if (ContainsPole(transform, width, height, 90)) {
      poleLat = 90;
    } else if (ContainsPole(transform, width, height, -90)) {
      poleLat = -90;
    } else {
      double sum = 0;
      for (const LonLat& p : ring) sum += p.lat;
      poleLat = sum >= 0 ? 90 : -90;
    }
    ring = CapRing(ring, closing, poleLat);
  }
  ring.push_back(ring.front());
  for (LonLat& p : ring) p.lat = std::max(-90.0, std::min(90.0, p.lat));

  double west = ring[0].lon, east = ring[0].lon, south = ring[0].lat, north = ring[0].lat;
  for (const LonLat& p : ring) {
    west = std::min(west, p.lon);
    east = std::max(east, p.lon);
    south = std::min(south, p.lat);
    north = std::max(north, p.lat);
  }
  const double shift = -360 * std::floor((west + 180) / 360);
  for (LonLat& p : ring) {
    p.lon += shift;
    // A corner on the antimeridian lands there exactly, not a rounding error beside it.
    if (std::fabs(p.lon - 180) < kSnap) p.lon = 180;
    if (std::fabs(p.lon + 180) < kSnap) p.lon = -180;
  }
  west += shift;
  east += shift;

  out.polygons.clear();
  if (!cap && east - west >= 360 - kSnap) {
    // Every longitude, no pole inside (a world grid from 0 to 360): one band round the globe.
    out.polygons.push_back({{-180, south}, {180, south}, {180, north}, {-180, north}, {-180, south}});
  } else if (east <= 180) {
    out.polygons.push_back(ring);
  } else {
    for (Ring piece : {Strip(ring, -180, 0), Strip(ring, 180, -360)}) {
      if (piece.size() >= 4 && std::fabs(Area2(piece)) > kMinPieceArea) out.polygons.push_back(piece);
    }
  }
  if (out.polygons.empty()) return false;
  for (Ring& r : out.polygons) {
    if (Area2(r) < 0) std::reverse(r.begin(), r.end());
  }
  if (cap || east - west >= 360) {
    out.bbox = {-180, south, 180, north};
  } else {
    out.bbox = {west, south, east > 180 ? east - 360 : east, north};
  }
  return true;
}

}  // namespace gdallibinfo

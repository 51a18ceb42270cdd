#include "stac.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "checksum.h"
#include "footprint.h"
#include "gdallib/gdallib.h"
#include "inputs.h"
#include "safetext.h"
#include "stacbands.h"

namespace gdallibinfo {

const char* const kStacVersion = "1.0.0";
const char* const kProjectionExtension = "https://stac-extensions.github.io/projection/v1.1.0/schema.json";
const char* const kRasterExtension = "https://stac-extensions.github.io/raster/v1.1.0/schema.json";
const char* const kFileExtension = "https://stac-extensions.github.io/file/v2.1.0/schema.json";
const char* const kInputProperty = "gdallib:input";
const char* const kEpsgAuthority = "EPSG";

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using nlohmann::ordered_json;

const char* const kDataAssetKey = "data";
// Asset keys of the files beside the data file, by their role; a second one of a role is
// "metadata-2", and so on.
const char* const kMetadataAssetKey = "metadata";
const char* const kOverviewAssetKey = "overview";
const char* const kMaskAssetKey = "mask";
const char* const kSourceAssetKey = "source";
const char* const kVsiPrefix = "/vsi";
const char* const kJsonMediaType = "application/json";
const char* const kGeoJsonMediaType = "application/geo+json";
const char* const kS3Scheme = "s3://";
const char* const kVsiS3Prefix = "/vsis3/";
const char* const kCogProfile = "; profile=cloud-optimized";

// Media types by GDAL driver short name; a driver not listed gives an asset without "type".
const std::pair<const char*, const char*> kMediaTypes[] = {
    {"GTiff", "image/tiff; application=geotiff"},
    {"netCDF", "application/netcdf"},
    {"HDF5", "application/x-hdf5"},
    {"HDF5Image", "application/x-hdf5"},
    {"HDF4", "application/x-hdf"},
    {"HDF4Image", "application/x-hdf"},
    {"JP2OpenJPEG", "image/jp2"},
    {"PNG", "image/png"},
    {"JPEG", "image/jpeg"},
    {"GIF", "image/gif"},
    {"WEBP", "image/webp"},
    {"GPKG", "application/geopackage+sqlite3"},
    {"VRT", "application/xml"},
};

// Date-time metadata items, first found wins: (domain, key); "" is the default domain.
// An acquisition time says when the data was taken; TIFF's date-time tag only when the file
// was made, so it comes last.
const std::pair<const char*, const char*> kDateTimeItems[] = {
    {"IMAGERY", "ACQUISITIONDATETIME"},
    {"", "ACQUISITIONDATETIME"},
    {"", "TIFFTAG_DATETIME"},
};
// netCDF's (ACDD) time coverage attributes, as GDAL names them; plain names for other drivers.
const char* const kCoverageStart[] = {"NC_GLOBAL#time_coverage_start", "time_coverage_start"};
const char* const kCoverageEnd[] = {"NC_GLOBAL#time_coverage_end", "time_coverage_end"};

// GDAL hands out the WKT text from its own allocator, so it must go back through CPLFree, not
// delete.
struct CplFree {
  void operator()(char* p) const { CPLFree(p); }
};

// One band's values, copied so that they can be used without the band. A number beside a "has"
// flag counts only when the flag is set, and a null nodata means that the band has none.
struct BandFacts {
  GDALDataType type = GDT_Unknown;
  bool signedByte = false;
  ordered_json nodata;
  bool hasScale = false, hasOffset = false;
  double scale = 1, offset = 0;
  std::string unit;
  bool hasStatistics = false;
  double minimum = 0, maximum = 0, mean = 0, stddev = 0;
  std::string validPercentText;
};

// What an Item needs from GDAL's objects, read under the wrapper's lock.
struct DatasetFacts {
  bool hasGeoTransform = false;
  // No geotransform GDAL's transformer takes (none, or the identity beside GCPs or an RPC
  // model), but GCPs or an RPC model: the footprint comes from GDAL's transformer, and the
  // CRS from the dataset or else the GCPs.
  bool gdalTransformer = false;
  bool gdalFootprinted = false;
  Footprint gdalFootprint;
  std::array<double, 6> gt{};
  // A clone owned here, since the dataset keeps ownership of the one it returns.
  std::unique_ptr<OGRSpatialReference> srs;
  std::string driver;
  bool cog = false;
  std::vector<std::string> datetimes;  // raw metadata texts, first usable one wins
  std::string start, end;
  std::vector<BandFacts> bands;
};

// An absent item and an empty one both come back as "", which the callers treat as not found.
std::string MetadataItem(GDALDataset& ds, const char* key, const char* domain) {
  const char* v = ds.GetMetadataItem(key, domain);
  return v == nullptr ? std::string() : std::string(v);
}

// A geotransform GDAL's transformer passes over for GCPs or an RPC model: the origin at 0, 0
// and pixels of 1 (rows up or down), no rotation.
bool IsIdentity(const std::array<double, 6>& gt) {
  return gt[0] == 0 && gt[1] == 1 && gt[2] == 0 && gt[3] == 0 && gt[4] == 0 && std::fabs(gt[5]) == 1;
}

// Whether the dataset has a geotransform that GDAL's transformer takes over GCPs or an RPC model.
bool HasTakenGeoTransform(GDALDatasetWrapper& wrapper) {
  boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
  GDALRasterBand* first = wrapper.GetRasterCount() > 0 ? wrapper.GetRasterBand(1) : nullptr;
  GDALDataset* ds = first != nullptr ? first->GetDataset() : nullptr;
  std::array<double, 6> gt{};
  return ds != nullptr && ds->GetGeoTransform(gt.data()) == CE_None && !IsIdentity(gt);
}

// `gcpsOrRpc`: the dataset has GCPs or an RPC model; `georeferencing`: the Item may have a
// footprint and CRS (no --ignore-georeferencing).
DatasetFacts ReadFacts(GDALDatasetWrapper& wrapper, bool gcpsOrRpc, bool georeferencing, int width,
                       int height) {
  DatasetFacts f;
  boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
  const int count = wrapper.GetRasterCount();
  GDALRasterBand* first = count > 0 ? wrapper.GetRasterBand(1) : nullptr;
  GDALDataset* ds = first != nullptr ? first->GetDataset() : nullptr;
  if (ds == nullptr) return f;
  f.hasGeoTransform = ds->GetGeoTransform(f.gt.data()) == CE_None;
  f.gdalTransformer = georeferencing && gcpsOrRpc && (!f.hasGeoTransform || IsIdentity(f.gt));
  if (f.gdalTransformer) {
    f.hasGeoTransform = false;
    // GCPs without a CRS give GDAL's transformer nothing to carry to WGS84: it would take their
    // coordinates for longitudes and latitudes. An RPC model maps to WGS84 itself.
    if (ds->GetGCPCount() == 0 || ds->GetGCPSpatialRef() != nullptr) {
      f.gdalFootprinted = ComputeGdalFootprint(*ds, width, height, f.gdalFootprint);
    }
  }
  if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
    f.srs.reset(srs->Clone());
  } else if (f.gdalTransformer && ds->GetGCPSpatialRef() != nullptr) {
    f.srs.reset(ds->GetGCPSpatialRef()->Clone());
  }
  if (GDALDriver* driver = ds->GetDriver()) f.driver = driver->GetDescription();
  f.cog = MetadataItem(*ds, "LAYOUT", "IMAGE_STRUCTURE") == "COG";
  for (const char* key : kCoverageStart) {
    if (f.start.empty()) f.start = MetadataItem(*ds, key, "");
  }
  for (const char* key : kCoverageEnd) {
    if (f.end.empty()) f.end = MetadataItem(*ds, key, "");
  }
  for (const auto& [domain, key] : kDateTimeItems) f.datetimes.push_back(MetadataItem(*ds, key, domain));
  f.datetimes.push_back(f.start);  // a start without an end is the data's one time
  for (int b = 1; b <= count; ++b) {
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    BandFacts bf;
    bf.type = band->GetRasterDataType();
    const char* pixelType = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    bf.signedByte = bf.type == GDT_Byte && pixelType != nullptr && EQUAL(pixelType, "SIGNEDBYTE");
    bf.nodata = NoDataValue(*band);
    int has = 0;
    bf.scale = band->GetScale(&has);
    bf.hasScale = has != 0;
    has = 0;
    bf.offset = band->GetOffset(&has);
    bf.hasOffset = has != 0;
    if (const char* unit = band->GetUnitType()) bf.unit = unit;
    // Only statistics the raster already holds: bForce false never computes them.
    bf.hasStatistics = band->GetStatistics(FALSE, FALSE, &bf.minimum, &bf.maximum, &bf.mean,
                                           &bf.stddev) == CE_None;
    if (const char* valid = band->GetMetadataItem("STATISTICS_VALID_PERCENT")) bf.validPercentText = valid;
    f.bands.push_back(std::move(bf));
  }
  return f;
}

// Returns the reference system as single-line WKT2, or "" when the export fails. The text is put
// under `hold` before the error check, so it is freed on both paths.
std::string Wkt2(const OGRSpatialReference& srs) {
  const char* const options[] = {"FORMAT=WKT2_2015", "MULTILINE=NO", nullptr};
  char* text = nullptr;
  const OGRErr err = srs.exportToWkt(&text, options);
  std::unique_ptr<char, CplFree> hold(text);
  return err == OGRERR_NONE && text != nullptr ? std::string(text) : std::string();
}

}  // namespace

ordered_json EpsgOfNode(const OGRSpatialReference& srs, const char* node) {
  const char* authority = srs.GetAuthorityName(node);
  const char* code = srs.GetAuthorityCode(node);
  if (authority == nullptr || code == nullptr || !EQUAL(authority, kEpsgAuthority)) return nullptr;
  char* end = nullptr;
  const long value = std::strtol(code, &end, 10);
  if (end == code || *end != '\0' || value <= 0 || value > INT_MAX) return nullptr;
  return static_cast<int>(value);
}

namespace {

const char* StacDataType(const BandFacts& b) {
  switch (b.type) {
    case GDT_Byte: return b.signedByte ? "int8" : "uint8";
    case GDT_UInt16: return "uint16";
    case GDT_Int16: return "int16";
    case GDT_UInt32: return "uint32";
    case GDT_Int32: return "int32";
    case GDT_UInt64: return "uint64";
    case GDT_Int64: return "int64";
    case GDT_Float32: return "float32";
    case GDT_Float64: return "float64";
    case GDT_CInt16: return "cint16";
    case GDT_CInt32: return "cint32";
    case GDT_CFloat32: return "cfloat32";
    case GDT_CFloat64: return "cfloat64";
    default: return "other";
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size check must come first: with a shorter text the unsigned subtraction would wrap
  // around.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash, so DirName(p) + BaseName(p) is p again, and a path without a slash
// gives "". Assets relies on this when it puts a side file's name behind the data file's folder.
std::string DirName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A GDAL file name as a catalogue reaches it: "/vsis3/b/k" is "s3://b/k".
std::string CatalogueHref(const std::string& gdalName) {
  const std::string prefix = kVsiS3Prefix;
  if (StartsWith(gdalName, prefix)) return kS3Scheme + gdalName.substr(prefix.size());
  return gdalName;
}

// A file's href: s3:// for S3, GDAL's own name for another virtual file system, else the
// absolute path, or the path relative to the request's folder when it has one.
std::string FileHref(const StacRequest& request, const std::string& gdalName) {
  if (StartsWith(gdalName, kVsiPrefix)) return CatalogueHref(gdalName);
  const std::string absolute = AbsolutePath(gdalName);
  if (request.relativeTo != nullptr && !request.relativeTo->empty()) {
    return RelativeHref(*request.relativeTo, absolute);
  }
  return absolute;
}

// Tells which part of a file the coverage is, by taking the file's name out of GDAL's display
// name. An empty result means the whole file, or that no files are listed; StacId, DataHref and
// Assets all use that as their test for a sub-dataset.
std::string SubdatasetName(const ordered_json& coverage) {
  const std::string display = coverage["display_name"].get<std::string>();
  const ordered_json& files = coverage["files"];
  if (files.empty()) return std::string();
  const std::string file = files[0].get<std::string>();
  if (display == file) return std::string();
  const std::size_t at = display.find(file);
  // The display name does not contain the file's name, so nothing can be cut away and all of it
  // serves as the name.
  if (at == std::string::npos) return display;
  // What follows the file ('NETCDF:"f.nc":sst' gives sst), else what comes before it
  // ('GTIFF_DIR:2:f.tif' gives GTIFF_DIR:2).
  std::string rest = display.substr(at + file.size());
  // For 'NETCDF:"f.nc":sst' the text after the file is '":sst'; dropping the quote and then the
  // colon leaves "sst".
  if (!rest.empty() && rest[0] == '"') rest.erase(0, 1);
  if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
  if (!rest.empty()) return rest;
  // Nothing follows the file, so the name comes from before it: 'GTIFF_DIR:2:f.tif' leaves
  // "GTIFF_DIR:2:", and the loop strips the last colon.
  rest = display.substr(0, at);
  while (!rest.empty() && (rest.back() == '"' || rest.back() == ':')) rest.pop_back();
  return rest;
}

// The data asset's href: an s3:// URI without its query for an S3 input, else the file GDAL
// reads (FileHref). A sub-dataset's href is GDAL's name of the sub-dataset (NETCDF:"a.nc":sst)
// with the file's absolute path in it, which GDAL (and so rasterio and odc-stac) opens as that
// band; catalogue readers take it as it is, so it stays absolute with --stac-relative-hrefs.
std::string DataHref(const StacRequest& request, const ordered_json& coverage) {
  const std::string& input = *request.input;
  const ordered_json& files = coverage["files"];
  const std::string display = coverage["display_name"].get<std::string>();
  if (!SubdatasetName(coverage).empty()) {
    if (files.empty()) return display;
    const std::string file = files[0].get<std::string>();
    const std::size_t at = display.find(file);
    if (at == std::string::npos || StartsWith(file, kVsiPrefix)) return display;
    return display.substr(0, at) + AbsolutePath(file) + display.substr(at + file.size());
  }
  if (StartsWith(input, kS3Scheme)) return input.substr(0, input.find('?'));
  return FileHref(request, files.empty() ? display : files[0].get<std::string>());
}

// An href as written: a name that is not UTF-8 with its bytes percent-encoded, as a URI
// reference holds them.
std::string Href(const std::string& name) { return IsUtf8(name) ? name : PercentEncoded(name); }

// Works on any name GDAL's file layer can stat, such as /vsis3/ names. On failure `size` and
// `mtime` keep their old values, so callers must look at the result before using them.
bool FileSize(const std::string& gdalName, long long& size, long long* mtime = nullptr) {
  VSIStatBufL st;
  if (VSIStatL(gdalName.c_str(), &st) != 0) return false;
  size = static_cast<long long>(st.st_size);
  if (mtime != nullptr) *mtime = static_cast<long long>(st.st_mtime);
  return true;
}

std::string UtcText(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Roles of a file a coverage lists beside its data file.
ordered_json SideRoles(const std::string& name, bool side) {
  // `side` is false for a file that is not named after the data file, such as a raster a VRT draws
  // on. The braces make a one-element JSON array, as roles are a list.
  if (!side) return {"source"};
  if (EndsWith(name, ".msk")) return {"data-mask"};
  if (EndsWith(name, ".ovr")) return {"overview"};
  return {"metadata"};
}

// Null means that the type is not known from the name, and the asset then goes without "type".
const char* SideType(const std::string& name) {
  if (EndsWith(name, ".xml")) return "application/xml";
  if (EndsWith(name, ".msk") || EndsWith(name, ".ovr")) return "image/tiff";
  return nullptr;
}

// Makes one entry per band, in band order, and leaves out what a band does not have. The
// resolution is worked out once, since all bands share the geotransform.
ordered_json RasterBands(const DatasetFacts& f) {
  ordered_json bands = ordered_json::array();
  double resolution = 0;
  const bool projected = f.hasGeoTransform && f.srs && f.srs->IsProjected();
  if (projected) {
    // The mean of the pixel's two side lengths, in metres. hypot keeps it right for rotated grids
    // and drops the minus sign of north-up rows: a 10 by -10 pixel in a system of feet (0.3048 m)
    // gives 0.5 * (10 + 10) * 0.3048 = 3.048.
    resolution = 0.5 * (std::hypot(f.gt[1], f.gt[4]) + std::hypot(f.gt[2], f.gt[5])) *
                 f.srs->GetLinearUnits();
  }
  for (const BandFacts& b : f.bands) {
    ordered_json band;
    band["data_type"] = StacDataType(b);
    if (!b.nodata.is_null()) band["nodata"] = b.nodata;
    if (b.hasScale) band["scale"] = b.scale;
    if (b.hasOffset) band["offset"] = b.offset;
    if (!b.unit.empty()) band["unit"] = b.unit;
    if (projected) band["spatial_resolution"] = resolution;
    if (b.hasStatistics) {
      ordered_json s;
      s["minimum"] = b.minimum;
      s["maximum"] = b.maximum;
      s["mean"] = b.mean;
      s["stddev"] = b.stddev;
      char* end = nullptr;
      const double valid = std::strtod(b.validPercentText.c_str(), &end);
      // strtod returns 0 for an empty text, so emptiness is tested as well; a text with anything
      // left after the number is ignored.
      if (!b.validPercentText.empty() && end != nullptr && *end == '\0') s["valid_percent"] = valid;
      band["statistics"] = s;
    }
    bands.push_back(band);
  }
  return bands;
}

// The assets of an Item; `dataFile`, when not null, the data file as its checksum read it.
ordered_json Assets(const StacRequest& request, const ordered_json& coverage, const DatasetFacts& f,
                    const ChecksummedFile* dataFile) {
  ordered_json assets = ordered_json::object();
  const ordered_json& files = coverage["files"];
  const std::string dataHref = DataHref(request, coverage);
  ordered_json data;
  data["href"] = Href(dataHref);
  if (!SubdatasetName(coverage).empty()) data["title"] = coverage["display_name"];
  for (const auto& [driver, type] : kMediaTypes) {
    if (f.driver == driver) data["type"] = std::string(type) + (f.cog ? kCogProfile : "");
  }
  data["roles"] = {"data"};
  long long size = 0;
  if (dataFile != nullptr) {
    data["file:size"] = static_cast<long long>(dataFile->size);
  } else if (!files.empty() && FileSize(files[0].get<std::string>(), size)) {
    data["file:size"] = size;
  }
  if (!f.bands.empty()) data["raster:bands"] = RasterBands(f);
  assets[kDataAssetKey] = data;
  if (files.empty()) return assets;

  // A file named after the data file beside it is a side file (metadata, overview, mask);
  // any other file the coverage lists is a source of it (a VRT's rasters).
  const std::string main = files[0].get<std::string>();
  const std::string mainDir = DirName(main);
  const std::string mainName = BaseName(main);
  const bool vrt = f.driver == "VRT";
  const std::string stem = vrt ? mainName + "." : mainName.substr(0, mainName.find_last_of('.') + 1);
  for (std::size_t i = 1; i < files.size(); ++i) {
    const std::string file = files[i].get<std::string>();
    const std::string name = BaseName(file);
    ordered_json asset;
    asset["href"] = Href(FileHref(request, file));
    const bool side = DirName(file) == mainDir && !stem.empty() && StartsWith(name, stem);
    if (const char* type = SideType(name)) asset["type"] = type;
    const ordered_json roles = SideRoles(name, side);
    asset["roles"] = roles;
    if (FileSize(file, size)) asset["file:size"] = size;
    const std::string role = roles[0].get<std::string>();
    const std::string base = !side                ? kSourceAssetKey
                             : role == "overview" ? kOverviewAssetKey
                             : role == "data-mask" ? kMaskAssetKey
                                                   : kMetadataAssetKey;
    std::string key = base;
    for (int n = 2; assets.contains(key); ++n) key = base + "-" + std::to_string(n);
    assets[key] = asset;
  }
  return assets;
}

// The Item's datetime: the raster's own, else its file's modification time (`dataFile`'s when
// its checksum read it).
void SetDateTime(ordered_json& properties, const DatasetFacts& f, const ordered_json& coverage,
                 const ChecksummedFile* dataFile) {
  std::string start, end, at;
  if (ParseDateTime(f.start, start) && ParseDateTime(f.end, end)) {
    properties["datetime"] = nullptr;
    properties["start_datetime"] = start;
    properties["end_datetime"] = end;
    return;
  }
  for (const std::string& text : f.datetimes) {
    if (ParseDateTime(text, at)) {
      properties["datetime"] = at;
      return;
    }
  }
  if (dataFile != nullptr) {
    properties["datetime"] = UtcText(dataFile->mtime);
    return;
  }
  long long size = 0, mtime = 0;
  const ordered_json& files = coverage["files"];
  const std::string file =
      files.empty() ? coverage["display_name"].get<std::string>() : files[0].get<std::string>();
  properties["datetime"] =
      FileSize(file, size, &mtime) ? ordered_json(UtcText(mtime)) : ordered_json(nullptr);
}

// Reads exactly `n` digits at `i` and moves `i` past them. On a missing or other character it
// returns -1 and leaves `i` alone; callers test for that through their range checks.
int Digits(const std::string& s, std::size_t& i, std::size_t n) {
  if (i + n > s.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  i += n;
  return v;
}

}  // namespace

// Accepts a date, optionally followed by a time, seconds, a fraction and a zone, in ISO style or
// TIFF's "2020:01:02 03:04:05", and writes it as UTC. A time without a zone is taken as UTC, and a
// date alone as midnight. `utc` is written only on success.
bool ParseDateTime(const std::string& raw, std::string& utc) {
  std::string s = raw;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::tm tm{};
  const int year = Digits(s, i, 4);
  if (year < 0 || i >= s.size() || (s[i] != '-' && s[i] != ':')) return false;
  // The second separator must be the same as the first, so "2020-01:02" is refused.
  const char dateSep = s[i++];
  const int month = Digits(s, i, 2);
  if (month < 1 || month > 12 || i >= s.size() || s[i++] != dateSep) return false;
  const int day = Digits(s, i, 2);
  if (day < 1 || day > 31) return false;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;
  long offset = 0;  // seconds east of UTC
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') return false;
    ++i;
    hour = Digits(s, i, 2);
    // The i++ in this test also steps over the colon, so minutes must follow an hour.
    if (hour < 0 || hour > 23 || i >= s.size() || s[i++] != ':') return false;
    minute = Digits(s, i, 2);
    if (minute < 0 || minute > 59) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      second = Digits(s, i, 2);
      if (second < 0 || second > 60) return false;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) fraction += s[i++];
        if (fraction.empty()) return false;
      }
    }
    // Allows one space before the zone, as in "03:04:05 +02:00".
    if (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size()) {
      if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        const int sign = s[i++] == '-' ? -1 : 1;
        const int oh = Digits(s, i, 2);
        if (oh < 0 || oh > 23) return false;
        // The colon is optional and so are the minutes: "+05:30", "+0530" and "+05" are all read.
        if (i < s.size() && s[i] == ':') ++i;
        const int om = i < s.size() ? Digits(s, i, 2) : 0;
        if (om < 0 || om > 59) return false;
        offset = sign * (oh * 3600L + om * 60L);
      } else {
        return false;
      }
    }
    // Anything left over makes the whole text unusable instead of being dropped silently.
    if (i != s.size()) return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the machine's time zone, and carries days that do not
  // exist into the next month.
  const std::time_t local = timegm(&tm);
  std::tm back{};
  gmtime_r(&local, &back);
  // 31 February 2021 comes back as 3 March, and 3 is not 31. This must be tested before the offset
  // is applied, since an offset may rightly change the day.
  if (back.tm_mday != day) return false;  // 31 February
  // East of UTC is ahead, so the offset is subtracted: 2020-01-01T01:00:00+02:00 becomes
  // 2019-12-31T23:00:00Z.
  const std::time_t t = local - offset;
  gmtime_r(&t, &back);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &back);
  utc = text;
  // Offsets are whole minutes, so the fraction's digits can be added back unchanged; a comma in
  // the input becomes a dot.
  if (!fraction.empty()) utc += "." + fraction;
  utc += "Z";
  return true;
}

// Gives the band's no-data value as JSON, or null when it has none. The 64-bit integer types use
// getters of their own, because a double holds whole numbers exactly only up to 2^53.
ordered_json NoDataValue(GDALRasterBand& band) {
  int has = 0;
  const GDALDataType type = band.GetRasterDataType();
  if (type == GDT_Int64) {
    const std::int64_t v = band.GetNoDataValueAsInt64(&has);
    return has ? ordered_json(v) : ordered_json(nullptr);
  }
  if (type == GDT_UInt64) {
    const std::uint64_t v = band.GetNoDataValueAsUInt64(&has);
    return has ? ordered_json(v) : ordered_json(nullptr);
  }
  const double v = band.GetNoDataValue(&has);
  if (!has) return nullptr;
  // JSON has no number for NaN or the infinities, so they are written as texts.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Integer bands get 255 rather than 255.0. The bound lies just under 2^53, which keeps the
  // conversion exact and within the range of int64; other values stay doubles.
  if (!GDALDataTypeIsFloating(type) && std::floor(v) == v && std::fabs(v) < 9.0e15) {
    return static_cast<std::int64_t>(v);
  }
  return v;
}

// Adds GDAL's name and WKT2 only for a reference system without an EPSG code. Both keys are set to
// null first, so they are present on every path.
void AddGdalCrs(GDALDatasetWrapper& wrapper, ordered_json& crs) {
  crs["gdal_name"] = nullptr;
  crs["wkt2"] = nullptr;
  if (!crs["epsg"].is_null()) return;
  boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
  GDALRasterBand* first = wrapper.GetRasterCount() > 0 ? wrapper.GetRasterBand(1) : nullptr;
  GDALDataset* ds = first != nullptr ? first->GetDataset() : nullptr;
  const OGRSpatialReference* srs = ds != nullptr ? ds->GetSpatialRef() : nullptr;
  if (srs == nullptr) return;
  if (const char* name = srs->GetName()) crs["gdal_name"] = name;
  const std::string wkt = Wkt2(*srs);
  if (!wkt.empty()) crs["wkt2"] = wkt;
}

std::string StacId(const std::string& input, const ordered_json& coverage) {
  const std::string sub = SubdatasetName(coverage);
  const std::string text = StartsWith(input, "./") ? input.substr(2) : input;
  const std::string raw = sub.empty() ? text : text + ":" + sub;
  // PercentEncoded writes "%" and the bytes that are not UTF-8 as %XX; "/" follows.
  const std::string encoded = PercentEncoded(raw);
  std::string id;
  id.reserve(encoded.size());
  for (const char c : encoded) {
    if (c == '/') {
      id += "%2F";
    } else {
      id += c;
    }
  }
  return id;
}

std::string RelativeHref(const std::string& folder, const std::string& target) {
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  // The longest common leading run of whole folder names.
  std::size_t common = 0;
  for (std::size_t i = 0; i < base.size() && i < target.size() && base[i] == target[i]; ++i) {
    if (base[i] == '/') common = i + 1;
  }
  std::string href;
  for (std::size_t i = common; i < base.size(); ++i) {
    if (base[i] == '/') href += "../";
  }
  href += target.substr(common);
  return href.empty() || StartsWith(href, "../") ? href : "./" + href;
}

ordered_json StacItem(const StacRequest& request, const ordered_json& coverage, GDALDatasetWrapper& wrapper) {
  const int width = coverage["size"][0].get<int>();
  const int height = coverage["size"][1].get<int>();
  // GCPs and an RPC model matter only without a geotransform GDAL's transformer takes: asked
  // then only (an RPC model may be looked for in side files). The accessors take the wrapper's
  // handle themselves: asked before ReadFacts takes it.
  const bool gcpsOrRpc = !request.ignoreGeoreferencing && !HasTakenGeoTransform(wrapper) &&
                         (wrapper.GetGCPs().has_value() || wrapper.HasRPC());
  const DatasetFacts f = ReadFacts(wrapper, gcpsOrRpc, !request.ignoreGeoreferencing, width, height);
  // The sizes and times of the dataset's files are read under its settings (for a public S3
  // object AWS_NO_SIGN_REQUEST): the wrapper's handle puts them in force on this thread.
  const boost::shared_ptr<void> settings = wrapper.LockInScopeIfNecessary();
  const ordered_json& grid = coverage["grid"];
  const bool georeferenced = f.hasGeoTransform && !request.ignoreGeoreferencing && !grid["crs"].is_null();

  ordered_json item;
  item["type"] = "Feature";
  item["stac_version"] = kStacVersion;
  item["stac_extensions"] = {kProjectionExtension, kRasterExtension, kFileExtension};
  item["id"] = StacId(*request.input, coverage);
  const bool collection = request.collection != nullptr && !request.collection->empty();
  if (collection) item["collection"] = *request.collection;

  // With --stac-checksum the data file is read whole once: its checksum, and its size and time
  // as that open found them (a stat of its name costs a small file as much again). A file that
  // cannot be read whole is sized and dated by its stat, as without the option.
  const ordered_json& files = coverage["files"];
  ChecksummedFile read;
  const bool checksummed = request.checksum && !files.empty() && FileChecksum(files[0].get<std::string>(), read);
  const ChecksummedFile* dataFile = checksummed ? &read : nullptr;

  ordered_json properties;
  SetDateTime(properties, f, coverage, dataFile);
  // A CRS without a geotransform (the raster's, or its GCPs'): GDAL's EPSG code for it.
  const bool crsAlone = !request.ignoreGeoreferencing && !f.hasGeoTransform && f.srs != nullptr;
  properties["proj:epsg"] = georeferenced ? grid["crs"]["epsg"]
                            : crsAlone    ? EpsgOfNode(*f.srs, nullptr)
                                          : ordered_json(nullptr);
  std::string wkt;
  if ((georeferenced || crsAlone) && f.srs) {
    wkt = Wkt2(*f.srs);
    if (!wkt.empty()) properties["proj:wkt2"] = wkt;
  }
  properties["proj:shape"] = {height, width};

  Footprint footprint = f.gdalFootprint;
  const bool footprinted = f.gdalFootprinted ||
                           (georeferenced && f.srs && !wkt.empty() &&
                            ComputeFootprint(*f.srs, wkt, f.gt, width, height, footprint));
  item["geometry"] = footprinted ? footprint.Geometry() : ordered_json(nullptr);
  if (footprinted) {
    item["bbox"] = {footprint.bbox[0], footprint.bbox[1], footprint.bbox[2], footprint.bbox[3]};
  }
  if (georeferenced) {
    const std::array<double, 6>& gt = f.gt;
    properties["proj:transform"] = {gt[1], gt[2], gt[0], gt[4], gt[5], gt[3]};
    double xs[4], ys[4];
    const double cols[4] = {0, double(width), double(width), 0};
    const double rows[4] = {0, 0, double(height), double(height)};
    for (int k = 0; k < 4; ++k) {
      xs[k] = gt[0] + cols[k] * gt[1] + rows[k] * gt[2];
      ys[k] = gt[3] + cols[k] * gt[4] + rows[k] * gt[5];
    }
    properties["proj:bbox"] = {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                               *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)};
  }
  properties[kInputProperty] = *request.input;
  AddBytesField(properties, kInputProperty, *request.input);
  item["properties"] = properties;
  item["links"] = ordered_json::array();
  if (request.self != nullptr && !request.self->empty()) {
    item["links"].push_back({{"rel", "self"}, {"href", *request.self}, {"type", kGeoJsonMediaType}});
  }
  if (collection && request.collectionFile != nullptr && !request.collectionFile->empty()) {
    const bool relative = request.relativeTo != nullptr && !request.relativeTo->empty();
    const std::string href =
        relative ? RelativeHref(*request.relativeTo, *request.collectionFile) : *request.collectionFile;
    item["links"].push_back({{"rel", "collection"}, {"href", href}, {"type", kJsonMediaType}});
  }
  item["assets"] = Assets(request, coverage, f, dataFile);
  ordered_json& data = item["assets"][kDataAssetKey];
  if (AddBandFields(wrapper, request.statistics, data)) item["stac_extensions"].push_back(kEoExtension);
  if (checksummed) data["file:checksum"] = read.multihash;
  return item;
}

}  // namespace gdallibinfo

#include "gdallib/internal/identifierchecks.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/originrule.h"
#include "gdallib/internal/text.h"

namespace korlin {
namespace gdallib {
namespace {

// What an identifier may be, as an allow-list:
//
//   form                                  opened   why
//   local path (/d/a.tif, d/a.tif)        yes      reading a file the host can read is the job
//   /vsis3/ /vsigs/ /vsiaz/ /vsiadls/     yes      objects of network file systems
//   /vsioss/ /vsiswift/
//   /vsicurl/ /vsiwebhdfs/ + http(s)://   yes      other URL schemes of curl (file, ftp, dict,
//                                                  gopher, ...) reach other services
//   /vsizip/ /vsitar/ /vsigzip/           yes      members of archives; the archive's own path
//                                                  is checked by the same rules
//   DRIVER:... sub-dataset names          yes      the forms GDAL reports for the sub-datasets
//     (table kSubDatasetPrefixes)                  of a file: NETCDF:"p":v, HDF5:"p"://v,
//                                                  GTIFF_DIR:n:p, GPKG:p:t, ...
//   anything holding "<"                  no       inline XML (a VRT document reads any local
//                                                  file as raster bytes; GDAL's VRT driver
//                                                  finds "<VRTDataset" anywhere in the name)
//   /vsistdin, /vsisubfile anywhere       no       standard input; byte ranges of other files
//   /vsimem/                              no       the host's in-memory files
//   /vsisparse/ /vsicrypt/ /vsicached?    no       files assembled from others, keys in names
//   /vsistdout/ /vsihdfs/ streaming and   no       not dataset names from outside (the Java
//     "?"-option forms (/vsicurl?url=)             VM of HDFS; options such as header_file)
//   other WORD: prefixes                  no       connection strings (MEM:::DATAPOINTER=,
//                                                  PG:, MYSQL:, ODBC:, WMS:, JPEG_SUBFILE:
//                                                  offsets, http://, ...)
//   ".." segment with a network prefix    no       curl resolves it before sending, so
//                                                  /vsis3/b/../c/k would read bucket c
//   NETCDF:"http(s)://...":v and other     no       netCDF-C's own network client (DAP): no
//     URLs in a netCDF name, unless the            GDAL time-out bounds it (originrule.h)
//     host widened the rule to that origin
//
// A "/vsi" prefix counts where a path can start: at the beginning, or after "/", "{", '"' or
// ":" (the forms of archives and sub-dataset names); "/data/vsimem/a.tif" is a local path.

const char* const kNetworkPrefixes[] = {"s3", "gs", "az", "adls", "oss", "swift"};
const char* const kUrlPrefixes[] = {"curl", "webhdfs"};
const char* const kArchivePrefixes[] = {"zip", "tar", "gzip"};
const char* const kAnywhere[] = {"/vsistdin", "/vsisubfile"};

const char* const kSubDatasetPrefixes[] = {
    "NETCDF",         "HDF5",           "HDF4_SDS",      "HDF4_GR",       "HDF4_EOS",
    "GTIFF_DIR",      "GTIFF_RAW",      "GPKG",          "NITF_IM",       "NITF_TOC_ENTRY",
    "ECRG_TOC_ENTRY", "PDF",            "ZARR",          "SENTINEL2_L1B", "SENTINEL2_L1C",
    "SENTINEL2_L1C_TILE", "SENTINEL2_L2A", "SENTINEL1_CALIB", "RADARSAT_2_CALIB",
    "RCM_CALIB",
};

// Whether the text from `at` (at most its size) begins with prefix, in any letter case.
bool StartsWithNoCaseAt(const std::string& text, std::size_t at, const char* prefix) {
  return StartsWithNoCase(std::string_view(text).substr(at), prefix);
}

template <std::size_t N>
bool InList(const std::string& word, const char* const (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](const char* entry) { return word == entry; });
}

bool IsPathStart(const std::string& name, std::size_t at) {
  if (at == 0) return true;
  const char before = name[at - 1];
  return before == '/' || before == '{' || before == '"' || before == ':';
}

// Checks the "/vsi" prefix at `at`; sets `network` for a network file system.
bool AllowedVsiPrefix(const std::string& name, std::size_t at, bool& network) {
  std::size_t end = at + 4;  // past "/vsi"
  while (end < name.size() && (std::islower(static_cast<unsigned char>(name[end])) ||
                               std::isdigit(static_cast<unsigned char>(name[end])) ||
                               name[end] == '_')) {
    ++end;
  }
  if (end >= name.size() || name[end] != '/') return false;
  const std::string word = name.substr(at + 4, end - at - 4);
  if (InList(word, kArchivePrefixes)) return true;
  if (InList(word, kNetworkPrefixes)) {
    network = true;
    return true;
  }
  if (InList(word, kUrlPrefixes)) {
    network = true;
    return StartsWithNoCaseAt(name, end + 1, "http://") ||
           StartsWithNoCaseAt(name, end + 1, "https://");
  }
  return false;
}

// Whether a path segment (between "/", "{", "}", '"' or ":") is "..".
bool HasParentSegment(const std::string& name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '{' || name[i] == '}' ||
        name[i] == '"' || name[i] == ':') {
      if (i - start == 2 && name.compare(start, 2, "..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

// The WORD of a leading "WORD:" (letters, digits, "_"), or empty text.
std::string LeadingWord(const std::string& name) {
  std::size_t i = 0;
  while (i < name.size() &&
         (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) {
    ++i;
  }
  if (i == 0 || i >= name.size() || name[i] != ':') return std::string();
  return AsciiUpper(name.substr(0, i));
}

}  // namespace

bool IsOpenableIdentifier(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (name.find('<') != std::string::npos) return false;
  if (IsRefusedRemoteNetCDF(name)) return false;
  for (const char* part : kAnywhere) {
    for (std::size_t at = 0; at < name.size(); ++at) {
      if (StartsWithNoCaseAt(name, at, part)) return false;
    }
  }
  const std::string word = LeadingWord(name);
  if (!word.empty() && !InList(word, kSubDatasetPrefixes)) return false;
  bool network = false;
  for (std::size_t at = name.find("/vsi"); at != std::string::npos;
       at = name.find("/vsi", at + 1)) {
    if (IsPathStart(name, at) && !AllowedVsiPrefix(name, at, network)) return false;
  }
  return !(network && HasParentSegment(name));
}

std::optional<OpenableName> OpenableName::Check(const std::wstring& identifier) {
  std::string name = GDALIdentifierToUTF8(identifier);
  if (!IsOpenableIdentifier(name)) return std::nullopt;
  return OpenableName(std::move(name));
}

}  // namespace gdallib
}  // namespace korlin

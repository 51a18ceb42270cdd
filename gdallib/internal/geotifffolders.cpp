#include "gdallib/internal/geotifffolders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "gdallib/internal/filetimes.h"
#include "gdallib/internal/folderlisting.h"
#include "gdallib/internal/text.h"

namespace korlin {
namespace gdallib {
namespace {

// The extensions of a format none of whose side files, for any of GDAL's drivers, carries one of
// them: GeoTIFF's own side files are ".aux.xml", ".aux", ".ovr", ".msk", world files (".tfw",
// ".tifw", ".wld"), ".tab", ".xml" and the satellite-metadata names (".IMD", ".RPB",
// "_RPC.TXT", "_MTL.txt", "METADATA.DIM", ...).
const char* const kGeoTIFFExtensions[] = {"tif", "tiff"};

// What the look-ups of one open cost against the listing of one entry (bytes of a folder as its
// file system counts them): an open in a large folder makes ~50 look-ups of ~1.2 us; a listing
// reads ~40 bytes of entry in ~50 ns. The folder is listed once its opens have spent on
// look-ups what the listing of its size costs.
constexpr double kLookupsOfAnOpenNs = 60000.0;
constexpr double kListingNsPerFolderByte = 1.5;

struct FolderState {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};
  bool operator==(const FolderState& o) const {
    return device == o.device && inode == o.inode && SameTime(modified, o.modified) &&
           SameTime(changed, o.changed);
  }
};

struct Known {
  FolderState state;
  long opens = 0;         // opens in this state before it was listed
  bool listed = false;    // the answer below is known
  bool geoTIFFsOnly = false;
};

bool StateOf(const std::string& folder, FolderState& state, off_t& size) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.modified = st.st_mtim;
  state.changed = st.st_ctim;
  size = st.st_size;
  return true;
}

bool Settled(const FolderState& state) {
  const timespec now = FileSystemNow();
  return OlderThan(state.modified, now, kSettledFolderMs) &&
         OlderThan(state.changed, now, kSettledFolderMs);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Whether every entry of `folder` is named as a GeoTIFF, hidden entries (".name") aside; false
// when it cannot be read to its end.
bool ListsGeoTIFFsOnly(const std::string& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (name.front() == '.') continue;  // hidden: a side file of a hidden raster only
    if (!NamedAsGeoTIFF(std::string(name))) return false;
  }
  return errno == 0;
}

thread_local std::unordered_map<std::string, Known> knownFolders;

}  // namespace

bool NamedAsGeoTIFF(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return std::any_of(std::begin(kGeoTIFFExtensions), std::end(kGeoTIFFExtensions),
                     [&](const char* e) { return EqualsNoCase(extension, e); });
}

bool InFolderOfGeoTIFFsOnly(const std::string& path) {
  if (!IsPlainLocalPath(path)) return false;
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name.front() == '.' || !NamedAsGeoTIFF(name)) return false;
  const std::string folder = FolderOf(path);
  FolderState state;
  off_t size = 0;
  if (!StateOf(folder, state, size) || size <= kSmallFolderBytes) return false;
  if (knownFolders.size() >= kRememberedFolders && knownFolders.count(folder) == 0) {
    knownFolders.clear();
  }
  Known& known = knownFolders[folder];
  if (!(known.state == state)) known = Known{state};
  if (known.listed) return known.geoTIFFsOnly;
  ++known.opens;
  if (known.opens * kLookupsOfAnOpenNs < kListingNsPerFolderByte * static_cast<double>(size)) {
    return false;
  }
  if (!Settled(state)) return false;
  const bool geoTIFFsOnly = ListsGeoTIFFsOnly(folder);
  // An entry made or removed while the folder was read: its answer is not trusted.
  FolderState after;
  off_t sizeAfter = 0;
  if (!StateOf(folder, after, sizeAfter) || !(after == state)) return false;
  known.listed = true;
  known.geoTIFFsOnly = geoTIFFsOnly;
  return geoTIFFsOnly;
}

}  // namespace gdallib
}  // namespace korlin

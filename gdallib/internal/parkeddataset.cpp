#include "gdallib/internal/parkeddataset.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <cstring>
#include <utility>

#include "gdallib/internal/filetimes.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {
namespace {

const char* const kDebugCategory = "gdallib";
const char* const kVirtualPrefix = "/vsi";

struct Parked {
  GDALIdentification identification;
  DatasetHandle dataset;
  DatasetSettings settings;
  FileState atOpen;
  const void* owner = nullptr;
};

// This thread's parked dataset, closed (by its handle's deleter) when the thread ends, if not
// before. The slot is made on the thread's first park, after GDAL's own per-thread PROJ
// context (a C++ thread_local of GDAL's, which a dataset's close uses to free its spatial
// references): the thread's objects are destroyed in the reverse order of their making, so the
// slot, and the dataset in it, goes first, while GDAL's context is still there. `slot` points
// to it once made; until then nothing is parked and nothing is made.
thread_local std::optional<Parked>* slot = nullptr;

std::optional<Parked>& MadeSlot() {
  if (slot == nullptr) {
    // Destroying a spatial reference makes this thread's PROJ context of GDAL's if there is none.
    { const OGRSpatialReference makesGdalsContext; }
    thread_local std::optional<Parked> parked;
    slot = &parked;
  }
  return *slot;
}

// Whether two settings set the same keys to the same values from the same sources.
bool SameSettings(const DatasetSettings& a, const DatasetSettings& b) {
  if (a.Pairs() != b.Pairs()) return false;
  for (std::size_t i = 0; i < a.Pairs().size(); ++i) {
    if (a.SourceOf(i) != b.SourceOf(i)) return false;
  }
  return true;
}

}  // namespace

std::optional<FileState> FileState::Of(const std::wstring& identifier, bool settledOnly) {
  const std::string path = txt::narrow(identifier);
  if (path.empty() || path[0] != '/' ||
      path.compare(0, std::strlen(kVirtualPrefix), kVirtualPrefix) == 0) {
    return std::nullopt;
  }
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return std::nullopt;
  FileState state;
  state.device = file.st_dev;
  state.inode = file.st_ino;
  state.size = file.st_size;
  state.modified = file.st_mtim;
  state.changed = file.st_ctim;
  state.folderModified = dir.st_mtim;
  state.folderChanged = dir.st_ctim;
  if (settledOnly) {
    const timespec now = FileSystemNow();
    for (const timespec& t :
         {state.modified, state.changed, state.folderModified, state.folderChanged}) {
      if (!OlderThan(t, now, kSettledTimeMs)) return std::nullopt;
    }
  }
  return state;
}

bool FileState::operator==(const FileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed) &&
         SameTime(folderModified, other.folderModified) &&
         SameTime(folderChanged, other.folderChanged);
}

void ParkDataset(const GDALIdentification& identification, DatasetHandle dataset,
                 const DatasetSettings& settings, const std::optional<FileState>& atOpen,
                 const void* owner) {
  CloseParkedDataset();
  // A second-stage dataset (a thread-unsafe driver's) closes under the global open lock: parked,
  // its close could come with the destruction of a wrapper or an identifier while the host
  // holds a lock handle on this thread, and wait for ever. It is closed here, as before.
  if (!dataset || !atOpen || settings.Network() || settings.SecondStage()) return;  // closed here
  const std::optional<FileState> now = FileState::Of(identification.identifier, false);
  if (!now || !(*now == *atOpen)) return;
  MadeSlot() = Parked{identification, std::move(dataset), settings, *atOpen, owner};
}

bool TakeParkedDataset(const GDALIdentification& identification, const OpenableName& name,
                       DatasetHandle& dataset, DatasetSettings& settings,
                       std::optional<FileState>& atOpen) {
  if (slot == nullptr || !*slot) return false;
  std::optional<Parked> candidate = std::move(*slot);
  slot->reset();
  if (candidate->identification.identifier != identification.identifier ||
      candidate->identification.configItems != identification.configItems) {
    return false;  // closed on the way out
  }
  const std::optional<FileState> now = FileState::Of(identification.identifier, false);
  if (!now || !(*now == candidate->atOpen)) return false;
  // The settings an open would decide now: the host may have changed its own since.
  if (!SameSettings(SettingsForOpen(name, identification.configItems), candidate->settings)) {
    return false;
  }
  CPLDebug(kDebugCategory, "reusing the parked dataset of %s", name.Utf8().c_str());
  dataset = std::move(candidate->dataset);
  settings = std::move(candidate->settings);
  atOpen = candidate->atOpen;
  return true;
}

void CloseParkedDataset() {
  if (slot != nullptr) slot->reset();
}

void CloseParkedDatasetOf(const void* owner) {
  if (slot != nullptr && *slot && (*slot)->owner == owner) slot->reset();
}

}  // namespace gdallib
}  // namespace korlin

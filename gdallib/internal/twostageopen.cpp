#include "gdallib/internal/twostageopen.h"

#include <cpl_error.h>
#include <cpl_vsi.h>

#include <boost/thread/locks.hpp>

#include "gdallib/environment.h"
#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/folderlisting.h"
#include "gdallib/internal/geotifffolders.h"
#include "gdallib/internal/listedsiblings.h"
#include "gdallib/internal/networklistingimpl.h"
#include "gdallib/internal/networkreason.h"
#include "gdallib/internal/originrule.h"

namespace korlin {
namespace gdallib {
namespace {

// The GDAL debug category of the library's lines.
const char* const kDebugCategory = "gdallib";

// Created when the library is loaded, destroyed when it is unloaded.
boost::shared_mutex globalOpenLock;

// `siblings`: the names GDAL takes as those beside the file (its side-file look-ups answered
// from them), or an empty list for GDAL to look for itself.
GDALDataset* OpenWithDrivers(const std::string& name, char** allowedDrivers, int flags,
                             const CPLStringList& siblings) {
  return GDALDataset::FromHandle(
      GDALOpenEx(name.c_str(), flags, allowedDrivers, nullptr, siblings.List()));
}

// The first stage of a network object reports why it failed (GDAL's error: the HTTP status, a
// time-out, missing credentials), so that a caller's GDAL error handler, and Open's message,
// can name the reason; without the flag GDAL says nothing of a failed network read. Local files
// keep quiet opens: their second stage would otherwise follow a reported first-stage failure.
int FirstStageFlags(bool network) {
  return network ? GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR : GDAL_OF_RASTER;
}

// Whether a network object can be read at all. GDAL caches what it learns of an object, so
// after the first stage this normally sends nothing.
bool NetworkObjectExists(const std::string& path) {
  VSIStatBufL stat;
  return VSIStatExL(path.c_str(), &stat, VSI_STAT_EXISTS_FLAG) == 0;
}

// Whether GDAL's netCDF driver takes `name`: the one driver that reads a network object on a
// thread of its own during the open (its userfaultfd helper), where no thread-local option of
// the opening thread reaches. GDAL keeps what it reads here for the open that follows.
bool ReadOnAHelperThread(const std::string& name) {
  static const char* const kHelperDrivers[] = {"netCDF", nullptr};
  return GDALIdentifyDriverEx(name.c_str(), GDAL_OF_RASTER, kHelperDrivers, nullptr) != nullptr;
}

}  // namespace

boost::shared_mutex& GlobalOpenLock() { return globalOpenLock; }

void PlainClosingDeleter::operator()(GDALDataset* dataset) const {
  if (dataset != nullptr) GDALClose(GDALDataset::ToHandle(dataset));
}

void LockedClosingDeleter::operator()(GDALDataset* dataset) const {
  if (dataset != nullptr) {
    boost::unique_lock<boost::shared_mutex> lock(globalOpenLock);
    GDALClose(GDALDataset::ToHandle(dataset));
  }
}

DatasetSettings SettingsForOpen(const OpenableName& name,
                                const std::vector<std::wstring>& configItems) {
  DatasetSettings settings = DatasetSettings::Resolve(name.Utf8(), configItems);
  if (settings.PendingFolderListing()) {
    settings.DecideFolderListing(InSmallLocalFolder(name.Utf8()));
  }
  if (!settings.PendingSideFiles().empty()) {
    std::vector<std::string> names;
    bool known = false;
    {
      // A listing request made here runs under the dataset's own settings (its network bounds,
      // its signing), as the open's requests do.
      const SettingsInForce inForce(settings);
      // The request goes to the address GDAL gives the object itself, for the object's own
      // folder: the library's work for a name the origin rule allowed, not a name the dataset
      // holds (originrule.h).
      const GdalAtWork listing;
      known = SideFileCandidates(settings.PendingSideFiles(), settings.SideFilesUnsigned(), names);
    }
    settings.TakeSideFiles(known ? names : std::vector<std::string>());
  }
  return settings;
}

DatasetSettings OpenInTwoStages(const OpenableName& openable,
                                const std::vector<std::wstring>& configItems,
                                DatasetHandle& handle,
                                const std::function<void()>& secondStageAction) {
  const std::string& name = openable.Utf8();
  // The store releases what the handle held before (closed by its own deleter).
  handle.reset();
  const std::string networkPath = NetworkObjectPath(name);
  DatasetSettings settings = SettingsForOpen(openable, configItems);
  // A folder the caller listed (listedfolder.h) answers the look-ups for side files.
  CPLStringList siblings = ListedFolderAccess::SiblingsFor(name);
  const bool listed = !siblings.empty();
  // Else a large folder the library found to hold GeoTIFFs only (geotifffolders.h): the same
  // list, the file's own name.
  if (!listed && InFolderOfGeoTIFFsOnly(name)) siblings.AddString(name.substr(name.rfind('/') + 1).c_str());
  if (settings.Debugging()) {
    CPLDebug(kDebugCategory, "settings of %s: %s%s", name.c_str(), settings.Trace().c_str(),
             listed ? "; siblings: the listed folder's"
                    : (siblings.empty() ? "" : "; siblings: a folder of GeoTIFFs only"));
  }
  bool opensFurtherNames = false;
  {
    // The scopes end before the settings are given back (and moved away).
    const SettingsInForce inForce(settings);
    // A network object that cannot be read is reported with GDAL's reason (a time-out named as
    // such), and not opened. First, before any other look at it: GDAL keeps a failed look as
    // "no such object".
    const bool readable = networkPath.empty() || NetworkObjectReadableOrReported(networkPath);
    // The object options only where a helper thread needs them.
    static const DatasetSettings kNone;
    const bool helper = readable && !settings.ObjectPath().empty() && ReadOnAHelperThread(name);
    const ObjectOptions objectOptions(helper ? settings : kNone);

    GDALDataset* opened = nullptr;
    if (readable) {
      opened = OpenWithDrivers(name, Environment::GetThreadSafeDrivers(),
                               FirstStageFlags(!networkPath.empty()), siblings);
    }
    if (opened != nullptr) {
      handle = DatasetHandle(opened, PlainClosingDeleter{});
    } else if (readable && (networkPath != name || NetworkObjectExists(name))) {
      settings.MarkSecondStage();
      {
        boost::unique_lock<boost::shared_mutex> lock(globalOpenLock);
        if (secondStageAction) secondStageAction();
        opened = OpenWithDrivers(name, Environment::GetThreadUnsafeDrivers(), GDAL_OF_RASTER,
                                 siblings);
      }
      // Stored once the lock is free again: the handle is this thread's own, and should making
      // the handle fail, its deleter closes the dataset under the lock without deadlocking.
      if (opened != nullptr) handle = DatasetHandle(opened, LockedClosingDeleter{});
    }
    // A dataset that holds a name outside its origin does not open (originrule.h).
    if (handle && !FileListWithinRule(*handle)) handle.reset();
    opensFurtherNames = handle && OpensFurtherNamesWhenRead(*handle);
  }
  // The names beside the object answered the open's look for side files; a VRT's reads open its
  // sources, which they would hide.
  if (opensFurtherNames) settings.ForgetListing();
  return settings;
}

}  // namespace gdallib
}  // namespace korlin

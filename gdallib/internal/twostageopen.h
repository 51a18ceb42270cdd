#pragma once
// The two-stage open: every GDAL dataset is opened first with the thread-safe driver list and
// no lock, and only when no such driver opens it, a second time with the thread-unsafe driver
// list under the process-wide global open lock. A dataset of the second stage is closed under
// that lock too.
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <functional>
#include <string>
#include <vector>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifierchecks.h"

namespace korlin {
namespace gdallib {

// The global open lock: only ever taken exclusively, around second-stage opens, closes of
// second-stage datasets and for the life of owning lock handles. Not recursive. Exported so
// that diagnostics and the test suite can see whether it is held.
boost::shared_mutex& GlobalOpenLock();

// A dataset handle: the dataset (or null) with the deleter of the stage that opened it.
using DatasetHandle = boost::shared_ptr<GDALDataset>;

// Closes a dataset of the first stage.
struct PlainClosingDeleter {
  void operator()(GDALDataset* dataset) const;
};
// Closes a dataset of the second stage under the global open lock.
struct LockedClosingDeleter {
  void operator()(GDALDataset* dataset) const;
};

// The settings of an open of `name` with `configItems`: DatasetSettings::Resolve, then what it
// leaves to the open found out and handed over: the size of a local file's folder (one stat,
// folderlisting.h) and the side-file candidates of a network object (a registered listing, or
// one listing request made under the settings resolved, networklisting.h).
DatasetSettings SettingsForOpen(const OpenableName& name,
                                const std::vector<std::wstring>& configItems);

// Opens `name` (raster, read-only) with its settings (SettingsForOpen: the applied
// `configItems` and the library's defaults) in force on this thread, and stores the dataset, or
// null when no driver of either list opens it, in `handle` with the matching deleter. Gives the
// settings, decided once here and marked with the stage that opened the dataset, for every later
// read of it; one CPLDebug line ("gdallib") names them with their sources. For an object of
// /vsis3/ that GDAL's netCDF driver takes (it reads on a helper thread of its own) the settings
// are path-specific options of that object for the length of the open. `secondStageAction`, when
// given, runs at the start of the second stage, right after the global open lock has been taken.
// A network object that cannot be reached at all (checked outside the lock) skips the second
// stage: no driver could read it, and the lock is not held across a network wait for nothing.
// Every option set is given back before this returns, whatever the outcome. Raises nothing of
// its own. The environment must have been initialised.
DatasetSettings OpenInTwoStages(const OpenableName& name,
                                const std::vector<std::wstring>& configItems,
                                DatasetHandle& handle,
                                const std::function<void()>& secondStageAction);

}  // namespace gdallib
}  // namespace korlin

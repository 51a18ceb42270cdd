#include "gdallib/twostageopen.h"

#include <boost/thread/locks.hpp>

#include "gdallib/environment.h"
#include "gdallib/identifieruri.h"

namespace korlin {
namespace gdallib {
namespace {

// Created when the library is loaded, destroyed when it is unloaded.
boost::shared_mutex globalOpenLock;

GDALDataset* OpenWithDrivers(const std::string& name, char** allowedDrivers) {
  return GDALDataset::FromHandle(
      GDALOpenEx(name.c_str(), GDAL_OF_RASTER, allowedDrivers, nullptr, nullptr));
}

}  // namespace

boost::shared_mutex& GlobalOpenLock() { return globalOpenLock; }

void PlainClosingDeleter::operator()(GDALDataset* dataset) const {
  if (dataset != nullptr) GDALClose(GDALDataset::ToHandle(dataset));
}

void LockedClosingDeleter::operator()(GDALDataset* dataset) const {
  if (dataset == nullptr) return;
  boost::unique_lock<boost::shared_mutex> lock(globalOpenLock);
  GDALClose(GDALDataset::ToHandle(dataset));
}

void OpenInTwoStages(const std::wstring& identifier, const std::vector<std::wstring>& configItems,
                     DatasetHandle& handle, const std::function<void()>& secondStageAction) {
  const std::string name = GDALIdentifierToUTF8(identifier);
  ConfigurationScope configuration(configItems);

  // The store releases what the handle held before (closed by its own deleter).
  handle = DatasetHandle(OpenWithDrivers(name, Environment::GetThreadSafeDrivers()),
                         PlainClosingDeleter());
  if (!handle) {
    GDALDataset* opened = nullptr;
    {
      boost::unique_lock<boost::shared_mutex> lock(globalOpenLock);
      if (secondStageAction) secondStageAction();
      opened = OpenWithDrivers(name, Environment::GetThreadUnsafeDrivers());
    }
    // Stored once the lock is free again: the handle is this thread's own, and should making
    // the handle fail, its deleter closes the dataset under the lock without deadlocking.
    handle = DatasetHandle(opened, LockedClosingDeleter());
  }
  configuration.Withdraw();
}

}  // namespace gdallib
}  // namespace korlin

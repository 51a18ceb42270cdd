#pragma once
#include <string>

#include "gdallib/export.h"

namespace korlin {
namespace gdallib {

/// Prepares GDAL once per process: plug-in and data folders below $MORVANE_HOME, RRD overviews,
/// driver registration, and the split of the registered drivers into a thread-safe and a
/// thread-unsafe driver list.
class GDALLIB_API Environment {
 public:
  Environment() = delete;

  /// Performs the set-up once; later calls return at once. Safe from any thread at any time.
  /// A set-up that raised is performed again, whole, by the next call.
  static void Initialize();
  /// The thread-safe list: a null-terminated list of driver short names, owned by the
  /// environment for the life of the process; null before the first completed Initialize.
  /// Callers neither free nor change it. Reading it is safe from any thread once Initialize has
  /// returned.
  static char** GetThreadSafeDrivers();
  /// The thread-unsafe list (the drivers whose datasets are opened and closed under the global
  /// open lock; see GDALDatasetWrapper::LockInScopeIfNecessary). Same ownership as
  /// GetThreadSafeDrivers.
  static char** GetThreadUnsafeDrivers();

  /// Lets the `config` items of identifier URIs (and of the URIs a host resolves through
  /// proxy files and S3 URIs) set the GDAL configuration option `key` (compared without regard
  /// to case) with any value, for the rest of the process. Without it an item is applied only
  /// when its key is on the library's allow-list and its value passes that key's check (see
  /// docs/hosting.md); a key widened here is no longer checked, so a time-out item may then
  /// lift a wait too. For a host that trusts the URIs it reads, such as its own catalogue.
  /// Safe from any thread at any time; the list only grows. Empty keys and keys holding a NUL
  /// are ignored.
  static void AllowConfigurationKey(const std::string& key);
};

}  // namespace gdallib
}  // namespace korlin

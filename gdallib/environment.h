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

  /// Lets every dataset read the names of `origin`, for the rest of the process. Without it a
  /// dataset read over the network reaches only its own origin (the same bucket of the same
  /// network file system; for http(s) the same scheme, host and port): a name its contents hold
  /// that leads elsewhere (a local file, another bucket or host) is refused, and a netCDF name
  /// that netCDF-C would fetch itself (`NETCDF:"http://..."`, DAP) is not opened (see
  /// docs/hosting.md). `origin` is a bucket ("s3://bucket", also gs, az, adls, oss, swift, or
  /// "/vsis3/bucket"), a URL's origin ("http://host:8080", a path after it is ignored), or "*"
  /// for every origin and every local file: GDAL's own behaviour, standard input aside, which
  /// no dataset reads. For a host that trusts the datasets it reads, or shares data between
  /// buckets of its own. Safe from any thread at any time; the list only grows. Text that names
  /// no origin is ignored.
  static void AllowOrigin(const std::string& origin);
};

}  // namespace gdallib
}  // namespace korlin

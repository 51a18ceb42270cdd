#pragma once
#include "gdallib/export.h"

namespace korlin {
namespace gdallib {

// Prepares GDAL once per process: plug-in and data folders below $MORVANE_HOME, RRD overviews,
// driver registration, and the split of the registered drivers into a thread-safe and a
// thread-unsafe driver list.
class GDALLIB_API Environment {
 public:
  Environment() = delete;

  // Performs the set-up once; later calls return at once. Safe from any thread at any time.
  // A set-up that raised is performed again, whole, by the next call.
  static void Initialize();
  // Null-terminated lists of driver short names, owned by the environment for the life of the
  // process; null before the first completed Initialize. Callers neither free nor change them.
  static char** GetThreadSafeDrivers();
  static char** GetThreadUnsafeDrivers();
};

}  // namespace gdallib
}  // namespace korlin

#include "gdallib/environment.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gdallib/internal/configitems.h"
#include "gdallib/internal/localfileprobes.h"
#include "gdallib/internal/originhandlers.h"
#include "gdallib/internal/originrule.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {
namespace {

// Process-wide state, created when the library is loaded. The lists are written once, under
// the environment lock, before the flag is set (release); a caller that sees the flag set
// (acquire) sees them whole. Every call of the library starts with Initialize: once done, it
// costs one atomic load, and many threads calling at once do not contend for a lock.
std::mutex environmentLock;
std::atomic<bool> initialised{false};
char** threadSafeDrivers = nullptr;
char** threadUnsafeDrivers = nullptr;

const wchar_t* const kPluginFolder = L"$MORVANE_HOME/usr/lib/$ARCHM/gdalplugins/";
const wchar_t* const kDataFolder = L"$MORVANE_HOME/etc/GDAL_DATA/";

void SetPathOption(const char* key, const wchar_t* templ) {
  std::string path = txt::narrow(str_PathExpand(templ));
  CPLSetConfigOption(key, path.c_str());
}

}  // namespace

void Environment::Initialize() {
  if (initialised.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> exclusive(environmentLock);
  if (initialised.load(std::memory_order_relaxed)) return;

  InstallLocalFileProbes();
  InstallOriginHandlers();  // in front of the probes: a refused name is not even probed
  SetPathOption("GDAL_DRIVER_PATH", kPluginFolder);
  OGRRegisterAll();
  NoteGdalData();
  SetPathOption("GDAL_DATA", kDataFolder);
  SetPathOption("GEOTIFF_CSV", kDataFolder);
  CPLSetConfigOption("HFA_USE_RRD", "YES");
  CPLSetConfigOption("USE_RRD", "YES");

  // Drivers whose datasets must not be used from several threads at once.
  const std::vector<std::string> unsafeNames{"SAR_CEOS"};

  const int count = GDALGetDriverCount();
  const std::size_t slots = static_cast<std::size_t>(count < 0 ? 0 : count) + 1;
  auto** safe = static_cast<char**>(msc_HeapCalloc(slots, sizeof(char*)));
  auto** unsafe = static_cast<char**>(msc_HeapCalloc(slots, sizeof(char*)));
  if (safe == nullptr || unsafe == nullptr) {
    msc_HeapFree(safe);
    msc_HeapFree(unsafe);
    throw std::bad_alloc();
  }
  std::size_t nSafe = 0, nUnsafe = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = GDALGetDriverShortName(GDALGetDriver(i));
    if (name == nullptr) name = "";
    bool isUnsafe = false;
    for (const std::string& u : unsafeNames) {
      if (u.size() == std::strlen(name) && std::memcmp(u.data(), name, u.size()) == 0) {
        isUnsafe = true;
      }
    }
    char* copy = str_DuplicateA(name);
    if (isUnsafe) {
      unsafe[nUnsafe++] = copy;
    } else {
      safe[nSafe++] = copy;
    }
  }
  threadSafeDrivers = safe;
  threadUnsafeDrivers = unsafe;
  initialised.store(true, std::memory_order_release);
}

char** Environment::GetThreadSafeDrivers() { return threadSafeDrivers; }
char** Environment::GetThreadUnsafeDrivers() { return threadUnsafeDrivers; }

void Environment::AllowConfigurationKey(const std::string& key) {
  AllowConfigurationKeyForProcess(key);
}

void Environment::AllowOrigin(const std::string& origin) { AllowOriginForProcess(origin); }

}  // namespace gdallib
}  // namespace korlin

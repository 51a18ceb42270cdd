#include "gdallib/internal/originhandlers.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <cpl_vsi_virtual.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gdallib/internal/forwardinghandler.h"
#include "gdallib/internal/originrule.h"

namespace korlin {
namespace gdallib {
const char* const kBehindSuffix = "\x01" "behind/";

namespace {

// The prefixes of GDAL's handlers the rule stands in front of, besides the local one: every
// registered prefix that starts with one of these.
const char* const kGuardedPrefixes[] = {
    "/vsis3", "/vsigs", "/vsiaz", "/vsiadls", "/vsioss", "/vsiswift",
    "/vsicurl", "/vsiwebhdfs", "/vsihdfs", "/vsistdin",
};
const char* const kStandardInputPrefix = "/vsistdin/";

// Sets errno as for a name that does not exist, and gives `value`.
template <typename T>
T NotFound(T value) {
  errno = ENOENT;
  return value;
}

class OriginGuard : public ForwardingHandler {
 public:
  using ForwardingHandler::ForwardingHandler;

  VSIVirtualHandle* Open(const char* name, const char* access, bool setError,
                         CSLConstList options) override {
    if (!NameAllowedHere(name)) return NotFound<VSIVirtualHandle*>(nullptr);
    return Gdal().Open(name, access, setError, options);
  }
  int Stat(const char* name, VSIStatBufL* buf, int flags) override {
    if (!NameAllowedHere(name)) return NotFound(-1);
    return Gdal().Stat(name, buf, flags);
  }
  char** ReadDir(const char* name) override { return ReadDirEx(name, 0); }
  char** ReadDirEx(const char* name, int maxFiles) override {
    if (!NameAllowedHere(name)) return NotFound<char**>(nullptr);
    return Gdal().ReadDirEx(name, maxFiles);
  }
  char** SiblingFiles(const char* name) override {
    if (!NameAllowedHere(name)) return NotFound<char**>(nullptr);
    return Gdal().SiblingFiles(name);
  }
  VSIDIR* OpenDir(const char* name, int depth, const char* const* options) override {
    if (!NameAllowedHere(name)) return NotFound<VSIDIR*>(nullptr);
    return Gdal().OpenDir(name, depth, options);
  }
  char** GetFileMetadata(const char* name, const char* domain, CSLConstList options) override {
    if (!NameAllowedHere(name)) return NotFound<char**>(nullptr);
    return Gdal().GetFileMetadata(name, domain, options);
  }
  const char* GetActualURL(const char* name) override {
    if (!NameAllowedHere(name)) return NotFound<const char*>(nullptr);
    return Gdal().GetActualURL(name);
  }
  char* GetSignedURL(const char* name, CSLConstList options) override {
    if (!NameAllowedHere(name)) return NotFound<char*>(nullptr);
    return Gdal().GetSignedURL(name, options);
  }
};

std::once_flag installed;

}  // namespace

void InstallOriginHandlers() {
  std::call_once(installed, [] {
    std::vector<std::string> prefixes{""};  // the local file system's default handler
    char** registered = VSIFileManager::GetPrefixes();  // a copy, the caller's to free
    for (char** p = registered; p != nullptr && *p != nullptr; ++p) {
      for (const char* guarded : kGuardedPrefixes) {
        if (std::strncmp(*p, guarded, std::strlen(guarded)) == 0) prefixes.emplace_back(*p);
      }
    }
    CSLDestroy(registered);
    for (const std::string& prefix : prefixes) {
      VSIFilesystemHandler* gdal = VSIFileManager::GetHandler(prefix.c_str());
      // GetHandler gives the default handler for a prefix it does not know.
      if (gdal == nullptr || (!prefix.empty() && gdal == VSIFileManager::GetHandler(""))) continue;
      // GDAL owns its handlers: the new one is handed over.
      VSIFileManager::InstallHandler(prefix, std::make_unique<OriginGuard>(gdal).release());
      if (!prefix.empty() && prefix.back() == '/' && prefix != kStandardInputPrefix) {
        VSIFileManager::InstallHandler(prefix.substr(0, prefix.size() - 1) + kBehindSuffix, gdal);
      }
    }
  });
}

}  // namespace gdallib
}  // namespace korlin

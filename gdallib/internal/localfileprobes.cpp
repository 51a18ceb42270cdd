#include "gdallib/internal/localfileprobes.h"

#include <cpl_vsi_virtual.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "gdallib/internal/forwardinghandler.h"

namespace korlin {
namespace gdallib {
namespace {

// A quiet open for reading only: "r" or "rb", no "+", "w" or "a".
bool IsQuietReadOnly(const char* access, bool reportsErrors) {
  if (reportsErrors || access == nullptr || access[0] != 'r') return false;
  return std::strpbrk(access, "+wa") == nullptr;
}

// GDAL's local file system with one shortcut: a quiet read-only open of a name that does not
// exist. Everything else is handed to GDAL's own handler as it came.
class LocalFileProbes : public ForwardingHandler {
 public:
  using ForwardingHandler::ForwardingHandler;

  VSIVirtualHandle* Open(const char* name, const char* access, bool setError,
                         CSLConstList options) override {
    struct stat st;
    if (IsQuietReadOnly(access, setError) && name != nullptr && ::stat(name, &st) != 0 &&
        errno == ENOENT) {
      return nullptr;  // errno is ENOENT, as after GDAL's failed fopen
    }
    return Gdal().Open(name, access, setError, options);
  }
};

std::once_flag installed;

}  // namespace

void InstallLocalFileProbes() {
  std::call_once(installed, [] {
    // The handler of a plain local path is the default one: the one every name without a
    // prefix of GDAL's other file systems gets.
    VSIFilesystemHandler* gdal = VSIFileManager::GetHandler("");
    if (gdal == nullptr || dynamic_cast<LocalFileProbes*>(gdal) != nullptr) return;
    // GDAL owns its handlers: the new one is handed over.
    VSIFileManager::InstallHandler("", std::make_unique<LocalFileProbes>(gdal).release());
  });
}

}  // namespace gdallib
}  // namespace korlin

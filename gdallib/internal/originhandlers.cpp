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
const char* const kBehindSuffix =
    "\x01"
    "behind/";

namespace {

// The prefixes of GDAL's handlers the rule stands in front of, besides the local one: every
// registered prefix that starts with one of these.
const char* const kGuardedPrefixes[] = {
    "/vsis3",    "/vsigs",   "/vsiaz",      "/vsiadls", "/vsioss",
    "/vsiswift", "/vsicurl", "/vsiwebhdfs", "/vsihdfs", "/vsistdin",
};
const char* const kStandardInputPrefix = "/vsistdin/";

// Sets errno as for a name that does not exist, and gives `value`.
template <typename T>
T NotFound(T value) {
  errno = ENOENT;
  return value;
}

// In front of one of GDAL's handlers; `network` for a network file system, whose own reads of
// local files (credentials, configuration) are GDAL's work (GdalAtWork).
// A file of a network file system, as GDAL's handler opened it: every call runs as GDAL's work
// (GdalAtWork), since a read may make a request that reads local files of the host's (a header
// file GDAL_HTTP_HEADER_FILE names, for every request) or fetches credentials again (an expired
// session's, from the instance's metadata service).
class NetworkFile : public VSIVirtualHandle {
 public:
  explicit NetworkFile(VSIVirtualHandle* gdal) : gdal_(gdal) {}
  NetworkFile(const NetworkFile&) = delete;
  NetworkFile& operator=(const NetworkFile&) = delete;

  int Seek(vsi_l_offset offset, int whence) override { return gdal_->Seek(offset, whence); }
  vsi_l_offset Tell() override { return gdal_->Tell(); }
  size_t Read(void* buffer, size_t size, size_t count) override {
    const GdalAtWork atWork;
    return gdal_->Read(buffer, size, count);
  }
  int ReadMultiRange(int ranges, void** data, const vsi_l_offset* offsets,
                     const size_t* sizes) override {
    const GdalAtWork atWork;
    return gdal_->ReadMultiRange(ranges, data, offsets, sizes);
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    const GdalAtWork atWork;
    return gdal_->Write(buffer, size, count);
  }
  int Eof() override { return gdal_->Eof(); }
  int Flush() override {
    const GdalAtWork atWork;
    return gdal_->Flush();
  }
  int Close() override {
    const GdalAtWork atWork;
    return gdal_->Close();
  }
  int Truncate(vsi_l_offset size) override { return gdal_->Truncate(size); }
  void* GetNativeFileDescriptor() override { return gdal_->GetNativeFileDescriptor(); }
  VSIRangeStatus GetRangeStatus(vsi_l_offset offset, vsi_l_offset length) override {
    return gdal_->GetRangeStatus(offset, length);
  }
  bool HasPRead() const override { return gdal_->HasPRead(); }
  size_t PRead(void* buffer, size_t size, vsi_l_offset offset) const override {
    const GdalAtWork atWork;
    return gdal_->PRead(buffer, size, offset);
  }

 private:
  const std::unique_ptr<VSIVirtualHandle> gdal_;
};

class OriginGuard : public ForwardingHandler {
 public:
  OriginGuard(VSIFilesystemHandler* gdal, bool network)
      : ForwardingHandler(gdal), network_(network) {}

  VSIVirtualHandle* Open(const char* name, const char* access, bool setError,
                         CSLConstList options) override {
    VSIVirtualHandle* file = Checked<VSIVirtualHandle*>(
        name, nullptr, [&] { return Gdal().Open(name, access, setError, options); });
    if (file == nullptr || !network_) return file;
    return std::make_unique<NetworkFile>(file).release();  // the caller's to close and delete
  }
  int Stat(const char* name, VSIStatBufL* buf, int flags) override {
    return Checked<int>(name, -1, [&] { return Gdal().Stat(name, buf, flags); });
  }
  char** ReadDir(const char* name) override { return ReadDirEx(name, 0); }
  char** ReadDirEx(const char* name, int maxFiles) override {
    return Checked<char**>(name, nullptr, [&] { return Gdal().ReadDirEx(name, maxFiles); });
  }
  char** SiblingFiles(const char* name) override {
    return Checked<char**>(name, nullptr, [&] { return Gdal().SiblingFiles(name); });
  }
  VSIDIR* OpenDir(const char* name, int depth, const char* const* options) override {
    return Checked<VSIDIR*>(name, nullptr, [&] { return Gdal().OpenDir(name, depth, options); });
  }
  char** GetFileMetadata(const char* name, const char* domain, CSLConstList options) override {
    return Checked<char**>(name, nullptr,
                           [&] { return Gdal().GetFileMetadata(name, domain, options); });
  }
  const char* GetActualURL(const char* name) override {
    return Checked<const char*>(name, nullptr, [&] { return Gdal().GetActualURL(name); });
  }
  char* GetSignedURL(const char* name, CSLConstList options) override {
    return Checked<char*>(name, nullptr, [&] { return Gdal().GetSignedURL(name, options); });
  }

 private:
  // `call` for an allowed name, under GdalAtWork for a network file system; `refused` (with
  // errno ENOENT) for a refused one.
  template <typename Result, typename Call>
  Result Checked(const char* name, Result refused, const Call& call) const {
    if (!NameAllowedHere(name)) return NotFound(refused);
    const GdalAtWork atWork(network_);
    return call();
  }

  const bool network_;
};

// Whether GDAL's cache clearing finds the handler of `prefix` by its type under any registered
// prefix (VSICurlClearCache), which the prefix it is also registered under serves. The streaming
// handlers are found by their own prefixes only (VSICurlStreamingClearCache), where the guard
// stands: a further prefix would not reach them. Every registered prefix costs each look-up of a
// local name (GDAL compares a name with the registered prefixes one by one: about 6 ns each,
// on every stat and open of a local file), so only the prefixes that serve are added.
bool ClearedByItsType(const std::string& prefix) {
  static const char kStreaming[] = "_streaming/";
  const std::size_t streaming = sizeof kStreaming - 1;
  if (prefix.empty() || prefix.back() != '/') return false;
  return prefix.size() < streaming || prefix.compare(prefix.size() - streaming, streaming, kStreaming) != 0;
}

std::once_flag installed;

}  // namespace

void InstallOriginHandlers() {
  std::call_once(installed, [] {
    std::vector<std::string> prefixes{""};              // the local file system's default handler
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
      const bool network = !prefix.empty() && prefix != kStandardInputPrefix;
      VSIFileManager::InstallHandler(prefix,
                                     std::make_unique<OriginGuard>(gdal, network).release());
      if (network && ClearedByItsType(prefix)) {
        VSIFileManager::InstallHandler(prefix.substr(0, prefix.size() - 1) + kBehindSuffix, gdal);
      }
    }
  });
}

}  // namespace gdallib
}  // namespace korlin

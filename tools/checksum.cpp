#include "checksum.h"

#include <cpl_vsi.h>
#include <cpl_vsi_virtual.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace gdallibinfo {
namespace {

// Multihash's prefix of a SHA-256 digest: the function code 0x12, the digest length 0x20.
const char* const kSha256Multihash = "1220";
// Reads of this size through GDAL keep the hashing ahead of the reads (a network file system
// asks for each read) without holding much memory.
constexpr std::size_t kChunk = 4 << 20;
// Reads of this size from the local disk: the page cache answers each at once, and a buffer
// of this size stays in the CPU's cache while it is hashed.
constexpr std::size_t kLocalChunk = 256 << 10;

struct VsiFileCloser {
  void operator()(VSILFILE* f) const { VSIFCloseL(f); }
};
struct DigestFree {
  void operator()(EVP_MD* d) const { EVP_MD_free(d); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// SHA-256 fetched once per thread (OpenSSL 3 looks an implicitly fetched digest up on every
// use), and one digest context per thread, set up again for each file.
const EVP_MD* Sha256() {
  thread_local const std::unique_ptr<EVP_MD, DigestFree> digest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return digest.get();
}
EVP_MD_CTX* Context() {
  thread_local const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  return context.get();
}

struct Free {
  void operator()(unsigned char* p) const { std::free(p); }
};
constexpr std::size_t kPage = 4096;

// The thread's buffer of kLocalChunk bytes for local reads, kept for its next file: most
// rasters of a collection are small, and a buffer made (and zero-filled) for each costs more
// than reading them. It starts on a page: the kernel copies the file's pages into it, and a
// copy to a few bytes past a page's start (where an allocation's header leaves a large block)
// ran 1.4x slower on the machine measured. Null when it cannot be had.
unsigned char* ThreadBuffer() {
  thread_local const std::unique_ptr<unsigned char, Free> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(kPage, kLocalChunk)));
  return buffer.get();
}

// Whether GDAL reads `gdalName` from the local disk: GDAL gives it the handler of names
// without a prefix of its other file systems (/vsis3/, /vsizip/, /vsimem/ ...).
bool OnLocalDisk(const std::string& gdalName) {
  return VSIFileManager::GetHandler(gdalName.c_str()) == VSIFileManager::GetHandler("");
}

// The bytes of a local file hashed with plain reads: GDAL's local file system reads the same
// bytes with the C library's buffered reads, and a small file costs a collection less without
// the steps of GDAL's file layers. `file` gets the open file's size and time. Only a regular
// file has a checksum: a FIFO or a device has no size its bytes could be held to. Opened
// without blocking, so that a FIFO without a writer is not waited on.
bool HashLocalFile(const std::string& path, EVP_MD_CTX* context, ChecksummedFile& file) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  file.size = size;
  file.mtime = static_cast<long long>(st.st_mtime);
  // One byte more than the file's size, to see its end in the same read.
  const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(kLocalChunk, size + 1));
  unsigned char* buffer = ThreadBuffer();
  if (buffer == nullptr) return false;
  // Read to the end (a read of 0 bytes): a file that grew past `size` stops the reads early.
  unsigned long long total = 0;
  while (total <= size) {
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got)) != 1) return false;
    total += static_cast<unsigned long long>(got);
  }
  return total == size;
}

// The bytes of the file hashed through GDAL's virtual file system; `checksummed` gets its size
// and time as GDAL's stat gives them.
bool HashThroughGdal(const std::string& gdalName, EVP_MD_CTX* context, ChecksummedFile& checksummed) {
  VSIStatBufL st;
  if (VSIStatL(gdalName.c_str(), &st) != 0) return false;
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  checksummed.size = size;
  checksummed.mtime = static_cast<long long>(st.st_mtime);
  std::unique_ptr<VSILFILE, VsiFileCloser> file(VSIFOpenL(gdalName.c_str(), "rb"));
  if (!file) return false;
  // A small file is read in one go, into a buffer no larger than it (one byte more, to see its
  // end): most rasters of a collection are far smaller than a chunk.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<unsigned long long>(kChunk, size + 1)));
  // A read error ends the loop as the file's end does: the bytes read must be the file's size.
  unsigned long long total = 0;
  for (;;) {
    const std::size_t got = VSIFReadL(buffer.data(), 1, buffer.size(), file.get());
    if (got > 0 && EVP_DigestUpdate(context, buffer.data(), got) != 1) return false;
    total += got;
    if (got < buffer.size()) break;
  }
  return total == size;
}

}  // namespace

bool FileChecksum(const std::string& gdalName, ChecksummedFile& file) {
  EVP_MD_CTX* context = Context();
  if (context == nullptr || EVP_DigestInit_ex(context, Sha256(), nullptr) != 1) return false;
  const bool hashed = OnLocalDisk(gdalName) ? HashLocalFile(gdalName, context, file)
                                            : HashThroughGdal(gdalName, context, file);
  if (!hashed) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return false;
  static const char kHex[] = "0123456789abcdef";
  std::string& multihash = file.multihash;
  multihash = kSha256Multihash;
  for (unsigned int i = 0; i < length; ++i) {
    multihash += kHex[digest[i] >> 4];
    multihash += kHex[digest[i] & 0xf];
  }
  return true;
}

}  // namespace gdallibinfo

#include "checksum.h"

#include <cpl_vsi.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace gdallibinfo {
namespace {

// Multihash's prefix of a SHA-256 digest: the function code 0x12, the digest length 0x20.
const char* const kSha256Multihash = "1220";
// Reads of this size keep the hashing ahead of the reads without holding much memory.
constexpr std::size_t kChunk = 4 << 20;

struct VsiFileCloser {
  void operator()(VSILFILE* f) const { VSIFCloseL(f); }
};
struct DigestFree {
  void operator()(EVP_MD* d) const { EVP_MD_free(d); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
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

}  // namespace

bool FileChecksum(const std::string& gdalName, std::string& multihash, unsigned long long size) {
  std::unique_ptr<VSILFILE, VsiFileCloser> file(VSIFOpenL(gdalName.c_str(), "rb"));
  EVP_MD_CTX* context = Context();
  if (!file || context == nullptr || EVP_DigestInit_ex(context, Sha256(), nullptr) != 1) return false;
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
  if (total != size) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return false;
  static const char kHex[] = "0123456789abcdef";
  multihash = kSha256Multihash;
  for (unsigned int i = 0; i < length; ++i) {
    multihash += kHex[digest[i] >> 4];
    multihash += kHex[digest[i] & 0xf];
  }
  return true;
}

}  // namespace gdallibinfo

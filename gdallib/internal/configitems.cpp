#include "gdallib/internal/configitems.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/text.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {
namespace {

// How an allowed key's value is checked.
enum class Check {
  kYesNo,          // YES or NO
  kYesOnly,        // YES
  kTrueFalse,      // TRUE or FALSE
  kReaddir,        // YES, NO or EMPTY_DIR
  kNoOnly,         // NO
  kRegion,         // an AWS region name: lower-case letters, digits, single hyphens
  kExtensions,     // a comma-separated list of file extensions
  kIngestedBytes,  // a whole number of bytes >= 1, at most the bound (none: GDAL's first read)
  kShorterTime,    // whole seconds >= 1, at most the bound (a bound of 0 or none: no limit)
  kFewerRetries,   // a whole number >= 0, at most the bound (none: 0, GDAL's own)
  kShorterDelay,   // seconds >= 0 (a decimal), at most the bound
  kHigherSpeed,    // bytes a second >= 1, at least the bound
};

// The allow-list: what an item of a URI from outside may set. Each key changes only how the
// URI's own dataset is read, and its value is checked so that it cannot name a file, a host, a
// library or a credential, nor make the host send more, pay more or wait longer than it would
// without the item (the answer for each key is in the last column):
//   AWS_NO_SIGN_REQUEST              YES           read a public object without credentials.
//                                                  Lowers only: NO would sign every request
//                                                  with the host's keys and session token
//                                                  where the host reads unsigned, so it is not
//                                                  applied.
//   AWS_REGION, AWS_DEFAULT_REGION   region name   where the bucket is (part of the S3 host
//                                                  name, hence letters, digits and hyphens).
//                                                  The same bucket and endpoint, the host's own
//                                                  signing; a wrong region costs the one
//                                                  redirect S3 answers with, no more.
//   AWS_VIRTUAL_HOSTING              TRUE/FALSE    bucket in the host name or in the path. The
//                                                  same requests to the same bucket; the host
//                                                  name stays below the endpoint the host chose.
//   GDAL_DISABLE_READDIR_ON_OPEN     YES/NO/EMPTY_DIR  folder listing on open. YES and EMPTY_DIR
//                                                  ask for less; NO is GDAL's own way, one
//                                                  listing bounded by GDAL_READDIR_LIMIT_ON_OPEN
//                                                  (GDAL's 1 000 names: at most two pages on S3)
//                                                  in place of probing each side-file name.
//   CPL_VSIL_CURL_ALLOWED_EXTENSIONS extensions    which names /vsicurl/ may fetch. Only ever
//                                                  fewer names than GDAL asks for by default.
//   CPL_VSIL_CURL_USE_HEAD           YES/NO        HEAD or GET to learn an object's size. The
//                                                  same count of requests; GDAL stops a GET
//                                                  once its headers are in.
//   GDAL_INGESTED_BYTES_AT_OPEN      1..bound B    bytes fetched by the first request: at most
//                                                  the bound in force (the host's value, else
//                                                  the 16 KiB GDAL's first read fetches
//                                                  anyway), so never a larger first read.
//   GDAL_HTTP_CONNECTTIMEOUT, GDAL_HTTP_TIMEOUT, GDAL_HTTP_LOW_SPEED_TIME
//                                    1..bound s    may shorten, never lift the bound in force
//   GDAL_HTTP_MAX_RETRY              0..bound      fewer retries, never more
//   GDAL_HTTP_RETRY_DELAY            0..bound s    shorter waits between retries
//   GDAL_HTTP_LOW_SPEED_LIMIT        >= bound B/s  a stricter stall limit, never a looser one
//   GTIFF_REPORT_COMPD_CS, GTIFF_HONOUR_NEGATIVE_SCALEY, GDAL_NETCDF_BOTTOMUP
//                                    YES/NO        reading options of one driver, read per
//                                                  open: how the bytes read are understood,
//                                                  not which are read.
//   GDAL_PAM_ENABLED                 NO            ignore .aux.xml side files: fewer reads.
// Everything else is not applied: options that write files (CPL_LOG), load code
// (OGR_SQLITE_LOAD_EXTENSIONS, GDAL_DRIVER_PATH, PYTHONSO), send the host's files or
// credentials elsewhere (GDAL_HTTP_HEADER_FILE, AWS_S3_ENDPOINT, GDAL_HTTP_PROXY, credential
// files and profiles), make the host pay (AWS_REQUEST_PAYER=requester bills the host for the
// bucket owner's transfers: applied only where the host widens the list), weaken TLS
// (GDAL_HTTP_UNSAFESSL, CA bundles), and options GDAL reads once per process and would keep for
// every later open (GDAL_CACHEMAX, GDAL_PAM_PROXY_DIR, ...).
struct Allowed {
  const char* key;
  Check check;
};
const Allowed kAllowed[] = {
    {"AWS_NO_SIGN_REQUEST", Check::kYesOnly},
    {"AWS_REGION", Check::kRegion},
    {"AWS_DEFAULT_REGION", Check::kRegion},
    {"AWS_VIRTUAL_HOSTING", Check::kTrueFalse},
    {"GDAL_DISABLE_READDIR_ON_OPEN", Check::kReaddir},
    {"CPL_VSIL_CURL_ALLOWED_EXTENSIONS", Check::kExtensions},
    {"CPL_VSIL_CURL_USE_HEAD", Check::kYesNo},
    {"GDAL_INGESTED_BYTES_AT_OPEN", Check::kIngestedBytes},
    {"GDAL_HTTP_CONNECTTIMEOUT", Check::kShorterTime},
    {"GDAL_HTTP_TIMEOUT", Check::kShorterTime},
    {"GDAL_HTTP_LOW_SPEED_TIME", Check::kShorterTime},
    {"GDAL_HTTP_LOW_SPEED_LIMIT", Check::kHigherSpeed},
    {"GDAL_HTTP_MAX_RETRY", Check::kFewerRetries},
    {"GDAL_HTTP_RETRY_DELAY", Check::kShorterDelay},
    {"GTIFF_REPORT_COMPD_CS", Check::kYesNo},
    {"GTIFF_HONOUR_NEGATIVE_SCALEY", Check::kYesNo},
    {"GDAL_NETCDF_BOTTOMUP", Check::kYesNo},
    {"GDAL_PAM_ENABLED", Check::kNoOnly},
};

// What GDAL's first read of a network object fetches without GDAL_INGESTED_BYTES_AT_OPEN: one
// chunk of its network file systems (CPL_VSIL_CURL_CHUNK_SIZE's default).
constexpr long kGdalFirstReadBytes = 16384;
constexpr std::size_t kMaxRegionLength = 32;
constexpr std::size_t kMaxExtensionsLength = 256;
constexpr std::size_t kMaxNumberLength = 9;  // whole numbers and decimals stay far from overflow

bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
  const std::string upper = AsciiUpper(value);
  return std::any_of(choices.begin(), choices.end(),
                     [&](const char* choice) { return upper == choice; });
}

// A whole number of at most kMaxNumberLength digits, or -1.
long WholeNumber(const std::string& text) {
  if (text.empty() || text.size() > kMaxNumberLength) return -1;
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return -1;
  }
  return std::atol(text.c_str());
}

// A decimal (digits with at most one "."), or -1.
double Decimal(const std::string& text) {
  if (text.empty() || text.size() > kMaxNumberLength || text == ".") return -1;
  int dots = 0;
  for (unsigned char c : text) {
    if (c == '.') {
      if (++dots > 1) return -1;
    } else if (!std::isdigit(c)) {
      return -1;
    }
  }
  return std::atof(text.c_str());
}

bool IsRegion(const std::string& value) {
  if (value.empty() || value.size() > kMaxRegionLength) return false;
  if (!std::islower(static_cast<unsigned char>(value.front())) || value.back() == '-') {
    return false;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '-') {
      if (value[i - 1] == '-') return false;
    } else if (!std::islower(c) && !std::isdigit(c)) {
      return false;
    }
  }
  return true;
}

bool IsExtensionList(const std::string& value) {
  if (value.empty() || value.size() > kMaxExtensionsLength) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(value.find(',', start), value.size());
    const std::string ext = value.substr(start, end - start);
    if (ext.empty()) return false;
    if (ext != "{noext}") {
      for (unsigned char c : ext) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
      }
    }
    if (end == value.size()) return true;
    start = end + 1;
  }
}

// The bound in force as a number; for the time-outs "no limit" (none, 0, or what GDAL would
// read as 0) is the largest value.
double TimeBound(const char* bound) {
  const double value = bound != nullptr ? std::atof(bound) : 0;
  return value > 0 ? value : 1e300;
}

bool Passes(Check check, const std::string& value, const char* bound) {
  switch (check) {
    case Check::kYesNo: return OneOf(value, {"YES", "NO"});
    case Check::kYesOnly: return OneOf(value, {"YES"});
    case Check::kTrueFalse: return OneOf(value, {"TRUE", "FALSE"});
    case Check::kReaddir: return OneOf(value, {"YES", "NO", "EMPTY_DIR"});
    case Check::kNoOnly: return OneOf(value, {"NO"});
    case Check::kRegion: return IsRegion(value);
    case Check::kExtensions: return IsExtensionList(value);
    case Check::kIngestedBytes: {
      const long n = WholeNumber(value);
      return n >= 1 && n <= (bound != nullptr ? std::atol(bound) : kGdalFirstReadBytes);
    }
    case Check::kShorterTime: {
      const long n = WholeNumber(value);
      return n >= 1 && static_cast<double>(n) <= TimeBound(bound);
    }
    case Check::kFewerRetries: {
      const long n = WholeNumber(value);
      return n >= 0 && n <= (bound != nullptr ? std::atol(bound) : 0);
    }
    case Check::kShorterDelay: {
      const double d = Decimal(value);
      return d >= 0 && d <= (bound != nullptr ? std::atof(bound) : 0);
    }
    case Check::kHigherSpeed: {
      const long n = WholeNumber(value);
      return n >= 1 && n >= (bound != nullptr ? std::atol(bound) : 0);
    }
  }
  return false;
}

const Allowed* FindAllowed(const std::string& upperKey) {
  for (const Allowed& a : kAllowed) {
    if (upperKey == a.key) return &a;
  }
  return nullptr;
}

// The keys the host has allowed, upper case. Read on every resolution from any thread, so it
// is an immutable set swapped whole under a mutex that only writers take.
using KeySet = std::set<std::string>;
struct HostAllowed {
  std::shared_ptr<const KeySet> keys = std::make_shared<const KeySet>();
  std::mutex writers;
  // Whether any key was added: until then a lookup reads this flag only (the atomic load of a
  // shared_ptr takes one of the standard library's internal locks).
  std::atomic<bool> any{false};
};
HostAllowed& HostList() {
  static HostAllowed list;  // made on first use, also when a host widens it early
  return list;
}

bool HostAllows(const std::string& upperKey) {
  if (!HostList().any.load(std::memory_order_acquire)) return false;
  const std::shared_ptr<const KeySet> keys = std::atomic_load(&HostList().keys);
  return keys->count(upperKey) != 0;
}

}  // namespace

bool SplitConfigItem(const std::wstring& item, std::string& key, std::string& value) {
  const std::vector<std::wstring> parts = SplitAtEquals(item);
  if (parts.size() != 2) return false;
  key = txt::narrow(parts[0]);
  value = txt::narrow(parts[1]);
  // GDAL takes names and values as C text: a NUL would cut them short.
  return key.find('\0') == std::string::npos && value.find('\0') == std::string::npos &&
         !key.empty();
}

std::string CanonicalConfigKey(const std::string& key) { return AsciiUpper(key); }

bool IsBoundedConfigKey(const std::string& key) {
  const Allowed* allowed = FindAllowed(AsciiUpper(key));
  if (allowed == nullptr) return false;
  switch (allowed->check) {
    case Check::kIngestedBytes:
    case Check::kShorterTime:
    case Check::kFewerRetries:
    case Check::kShorterDelay:
    case Check::kHigherSpeed: return true;
    default: return false;
  }
}

bool IsAppliedConfigItem(const std::string& key, const std::string& value,
                         const char* boundInForce) {
  const std::string upper = AsciiUpper(key);
  if (HostAllows(upper)) return true;
  const Allowed* allowed = FindAllowed(upper);
  return allowed != nullptr && Passes(allowed->check, value, boundInForce);
}

void AllowConfigurationKeyForProcess(const std::string& key) {
  if (key.empty() || key.find('\0') != std::string::npos) return;
  HostAllowed& list = HostList();
  std::lock_guard<std::mutex> lock(list.writers);
  auto widened = std::make_shared<KeySet>(*std::atomic_load(&list.keys));
  widened->insert(AsciiUpper(key));
  std::atomic_store(&list.keys, std::shared_ptr<const KeySet>(std::move(widened)));
  list.any.store(true, std::memory_order_release);
}

}  // namespace gdallib
}  // namespace korlin

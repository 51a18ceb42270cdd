#include "gdallib/internal/originrule.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <gdal_priv.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/text.h"

namespace korlin {
namespace gdallib {

const char* const kRefusedReferenceMessage =
    "Refused a name the dataset holds, outside what the dataset may read: ";

const char* const kRefusedTileServerMessage =
    "Refused a tiled-web description read over the network, whose tile server GDAL's WMS driver "
    "reaches past the library's checks: ";

namespace {

// GDAL's network file systems: the word of "/vsiWORD/" and the origin family it belongs to. The
// streaming variants read the same objects with the same credentials.
struct NetworkSystem {
  const char* word;
  const char* family;  // empty for the URL systems, whose origin is the URL's
};
const NetworkSystem kNetworkSystems[] = {
    {"s3", "s3"},
    {"s3_streaming", "s3"},
    {"gs", "gs"},
    {"gs_streaming", "gs"},
    {"az", "az"},
    {"az_streaming", "az"},
    {"adls", "adls"},
    {"oss", "oss"},
    {"oss_streaming", "oss"},
    {"swift", "swift"},
    {"swift_streaming", "swift"},
    {"curl", ""},
    {"curl_streaming", ""},
    {"webhdfs", ""},
};
// The URL schemes of s3://bucket style names a host may pass to AllowOrigin.
const char* const kBucketSchemes[] = {"s3", "gs", "az", "adls", "oss", "swift"};

const char* const kStandardInputPath = "/vsistdin";
const char* const kAllOrigins = "*";
const char* const kNetCDFPrefix = "NETCDF:";

bool IsPathStart(const std::string& name, std::size_t at) {
  if (at == 0) return true;
  const char before = name[at - 1];
  return before == '/' || before == '{' || before == '"' || before == ':';
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The segments of `path` with "." dropped and ".." resolved; false when ".." climbs above the
// start (out of a bucket into the file system's root).
bool ResolvedSegments(std::string_view path, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i]) && path[i] != '?' && path[i] != '#') continue;
    const std::string_view segment = path.substr(start, i - start);
    if (segment == "..") {
      if (out.empty()) return false;
      out.pop_back();
    } else if (!segment.empty() && segment != ".") {
      out.push_back(segment);
    }
    if (i < path.size() && (path[i] == '?' || path[i] == '#')) break;  // a query: no segments
    start = i + 1;
  }
  return true;
}

// "scheme://host:port" of an http(s) URL, in lower case with the default port filled in; empty
// for any other scheme or a URL without a host.
std::string UrlOrigin(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string();
  const std::string scheme = AsciiUpper(std::string(url.substr(0, schemeEnd)));
  if (scheme != "HTTP" && scheme != "HTTPS") return std::string();
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string();
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::string();
  std::string lowerHost(host);
  std::transform(lowerHost.begin(), lowerHost.end(), lowerHost.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string portText = port.empty() ? (scheme == "HTTP" ? "80" : "443") : std::string(port);
  if (!std::all_of(portText.begin(), portText.end(),
                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::string();
  }
  std::string lowerScheme = scheme == "HTTP" ? "http" : "https";
  return lowerScheme + "://" + lowerHost + ":" + portText;
}

NameOrigin Network(std::string key) {
  NameOrigin origin;
  origin.kind = key.empty() ? NameOrigin::Kind::kUnknownNetwork : NameOrigin::Kind::kNetwork;
  origin.key = std::move(key);
  return origin;
}

// The origin of the text after "/vsiWORD" of a network system.
NameOrigin NetworkPathOrigin(const NetworkSystem& system, std::string_view rest) {
  // "/vsicurl?url=..." and similar option forms: where they lead is not read here.
  if (rest.empty() || !IsSeparator(rest.front())) return Network(std::string());
  rest.remove_prefix(1);
  if (*system.family == '\0') return Network(UrlOrigin(rest));
  std::vector<std::string_view> segments;
  if (!ResolvedSegments(rest, segments) || segments.empty()) return Network(std::string());
  return Network(std::string(system.family) + ":" + std::string(segments.front()));
}

// Whether `name` starts with a URL scheme ("word://").
bool HasScheme(const std::string& name) {
  const std::size_t end = name.find("://");
  if (end == std::string::npos || end == 0) return false;
  return std::all_of(
      name.begin(), name.begin() + static_cast<std::ptrdiff_t>(end),
      [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '.' || c == '-'; });
}

// The host's widening: the origins every dataset may reach beyond its own.
struct Widening {
  std::mutex writers;
  std::shared_ptr<const std::set<std::string>> origins = std::make_shared<std::set<std::string>>();
  std::atomic<bool> all{false};
};
Widening& HostWidening() {
  static Widening widening;
  return widening;
}
bool Widened(const std::string& key) {
  Widening& w = HostWidening();
  if (w.all.load(std::memory_order_acquire)) return true;
  const auto origins = std::atomic_load(&w.origins);
  return origins->count(key) != 0;
}

// The folder GDAL found its own data files in when the environment was set up (NoteGdalData),
// written once before any rule is in force.
std::string& FoundGdalDataFolder() {
  static std::string folder;
  return folder;
}

bool StartsWithFolder(const std::string& name, std::string folder) {
  if (folder.empty()) return false;
  if (!IsSeparator(folder.back())) folder += '/';
  return name.compare(0, folder.size(), folder) == 0;
}

// GDAL's own data folders, which a network dataset's open may read (CSV tables, schemas): they
// are GDAL's files, never the host's.
bool InGdalDataFolder(const std::string& name) {
  if (name.find("..") != std::string::npos) return false;
  for (const char* key : {"GDAL_DATA", "GEOTIFF_CSV"}) {
    const char* folder = CPLGetConfigOption(key, nullptr);
    if (folder != nullptr && StartsWithFolder(name, folder)) return true;
  }
  return StartsWithFolder(name, FoundGdalDataFolder());
}

// The system files GDAL reads about the machine it runs on, whatever it opens: its memory and
// processor limits (cgroups), whether the kernel lets it map network objects (userfaultfd), and
// whether it runs on a cloud instance (for credentials). Nothing of the host's.
const char* const kSystemProbes[] = {
    "/sys/fs/cgroup/",
    "/proc/self/cgroup",
    "/proc/meminfo",
    "/proc/sys/vm/unprivileged_userfaultfd",
    "/sys/class/dmi/id/product_name",
    "/sys/class/dmi/id/sys_vendor",
    "/sys/hypervisor/uuid",
};

bool IsSystemProbe(const std::string& name) {
  return name.find("..") == std::string::npos &&
         std::any_of(std::begin(kSystemProbes), std::end(kSystemProbes),
                     [&](const char* p) { return name.compare(0, std::strlen(p), p) == 0; });
}

// The rule in force on this thread, and what it refused. Trivially destructible, so that the
// scopes that every read of a dataset opens reach it without a check of its set-up; the list of
// refused names (which is not) only where a name is refused or a new record starts.
struct ThreadRule {
  const Origin* origin = nullptr;
  bool fetchCallback = false;
  bool refusedAny = false;  // whether `refused` may hold names
  int gdalAtWork = 0;       // live GdalAtWork scopes
};
thread_local ThreadRule threadRule;
thread_local std::vector<std::string> threadRefused;

// GDAL's HTTP client, in a network dataset's scope: a URL outside the rule gets an error result
// and no request; an allowed one is fetched as it would have been (by the callback below this
// one, if the host pushed one, else by GDAL).
CPLHTTPResult* FetchWithinOrigin(const char* url, CSLConstList options, GDALProgressFunc progress,
                                 void* progressData, CPLHTTPFetchWriteFunc write, void* writeData,
                                 void* /*userData*/) {
  if (url != nullptr && NameAllowedHere(url)) {
    const GdalAtWork fetching;
    CPLHTTPPopFetchCallback();
    CPLHTTPResult* result = CPLHTTPFetchEx(url, options, progress, progressData, write, writeData);
    CPLHTTPPushFetchCallback(FetchWithinOrigin, nullptr);
    return result;
  }
  auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
  result->nStatus = 1;
  result->pszErrBuf =
      CPLStrdup((std::string(kRefusedReferenceMessage) + (url != nullptr ? url : "")).c_str());
  return result;
}

}  // namespace

NameOrigin OriginOfName(const std::string& name) {
  // Standard input anywhere, also as the file a part or archive is cut from.
  if (name.find(kStandardInputPath) != std::string::npos) {
    NameOrigin origin;
    origin.kind = NameOrigin::Kind::kStandardInput;
    return origin;
  }
  for (std::size_t at = name.find("/vsi"); at != std::string::npos;
       at = name.find("/vsi", at + 1)) {
    if (!IsPathStart(name, at)) continue;
    std::size_t end = at + 4;
    while (end < name.size() &&
           (std::islower(static_cast<unsigned char>(name[end])) ||
            std::isdigit(static_cast<unsigned char>(name[end])) || name[end] == '_')) {
      ++end;
    }
    const std::string word = name.substr(at + 4, end - at - 4);
    for (const NetworkSystem& system : kNetworkSystems) {
      if (word == system.word) return NetworkPathOrigin(system, std::string_view(name).substr(end));
    }
  }
  // A URL as GDAL's HTTP client is given it, or as a driver's name holds it.
  std::size_t start = 0;
  if (StartsWithNoCase(name, kNetCDFPrefix)) {
    start = std::char_traits<char>::length(kNetCDFPrefix);
    if (start < name.size() && name[start] == '"') ++start;
  }
  const std::string rest = name.substr(start);
  if (HasScheme(rest) || (!rest.empty() && rest.front() == '[')) return Network(UrlOrigin(rest));
  return NameOrigin();
}

Origin Origin::OfIdentifier(const std::string& gdalIdentifier) {
  Origin origin;
  const NameOrigin where = OriginOfName(gdalIdentifier);
  if (where.kind == NameOrigin::Kind::kNetwork || where.kind == NameOrigin::Kind::kUnknownNetwork) {
    origin.network_ = true;
    origin.key_ = where.key;  // empty for an unknown one: nothing else matches it
  }
  return origin;
}

bool Origin::Allows(const std::string& name) const {
  const NameOrigin where = OriginOfName(name);
  if (where.kind == NameOrigin::Kind::kStandardInput) return false;
  if (!network_) return true;
  switch (where.kind) {
    case NameOrigin::Kind::kNetwork:
      return (!key_.empty() && where.key == key_) || Widened(where.key);
    case NameOrigin::Kind::kUnknownNetwork:
      return HostWidening().all.load(std::memory_order_acquire);
    default:
      return InGdalDataFolder(name) || IsSystemProbe(name) ||
             HostWidening().all.load(std::memory_order_acquire);
  }
}

OriginInForce::OriginInForce(const Origin& origin) : previous_(threadRule.origin) {
  if (previous_ == nullptr && threadRule.refusedAny) {
    threadRefused.clear();
    threadRule.refusedAny = false;
  }
  threadRule.origin = &origin;
  if (origin.Network() && !threadRule.fetchCallback) {
    pushedFetchCallback_ = CPLHTTPPushFetchCallback(FetchWithinOrigin, nullptr) != FALSE;
    threadRule.fetchCallback = pushedFetchCallback_;
  }
}

OriginInForce::~OriginInForce() {
  if (pushedFetchCallback_) {
    CPLHTTPPopFetchCallback();
    threadRule.fetchCallback = false;
  }
  threadRule.origin = previous_;
}

GdalAtWork::GdalAtWork(bool active) : active_(active) {
  if (active_) ++threadRule.gdalAtWork;
}
GdalAtWork::~GdalAtWork() {
  if (active_) --threadRule.gdalAtWork;
}

bool NameAllowedHere(const char* name) {
  const Origin* origin = threadRule.origin;
  if (origin == nullptr || name == nullptr) return true;
  // A local dataset's names, the common case: only standard input and netCDF-C's http client
  // are refused, and most names are neither.
  if (!origin->Network() && std::strstr(name, kStandardInputPath) == nullptr &&
      !StartsWithNoCase(name, kNetCDFPrefix)) {
    return true;
  }
  const std::string text(name);
  if (origin->Allows(text) && !IsRefusedRemoteNetCDF(text)) return true;
  // Standard input is refused whoever asks; the rest only when a dataset asks.
  if (threadRule.gdalAtWork > 0 && OriginOfName(text).kind != NameOrigin::Kind::kStandardInput) {
    return true;
  }
  std::vector<std::string>& refused = threadRefused;
  threadRule.refusedAny = true;
  if (std::find(refused.begin(), refused.end(), text) == refused.end()) {
    refused.push_back(text);
    CPLError(CE_Warning, CPLE_AppDefined, "%s%s", kRefusedReferenceMessage, name);
  }
  CPLDebug("GDALLIB", "%s%s", kRefusedReferenceMessage, name);
  return false;
}

void NoteGdalData() {
  // A file every GDAL installation holds, looked for as GDAL looks for its data files.
  const char* found = CPLFindFile("gdal", "gdalvrt.xsd");
  if (found != nullptr) FoundGdalDataFolder() = CPLGetPath(found);
}

namespace {

// The drivers that open the further names their files hold when pixels are read.
const char* const kDriversOpeningLater[] = {"VRT"};

bool DriverNamed(GDALDataset& dataset, const char* const* begin, const char* const* end) {
  GDALDriver* driver = dataset.GetDriver();
  const char* driverName = driver != nullptr ? driver->GetDescription() : "";
  return std::any_of(begin, end, [&](const char* d) { return EQUAL(d, driverName); });
}

}  // namespace

bool OpensFurtherNamesWhenRead(GDALDataset& dataset) {
  return DriverNamed(dataset, std::begin(kDriversOpeningLater), std::end(kDriversOpeningLater));
}

bool FileListWithinRule(GDALDataset& dataset) {
  // GDAL's WMS driver fetches its tiles with an HTTP client of its own, past the fetch callback,
  // and tells nobody from where: a description read over the network is not opened.
  static const char* const kDriversFetchingUnseen[] = {"WMS"};
  if (threadRule.origin != nullptr && threadRule.origin->Network() &&
      DriverNamed(dataset, std::begin(kDriversFetchingUnseen), std::end(kDriversFetchingUnseen)) &&
      !HostWidening().all.load(std::memory_order_acquire)) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s%s", kRefusedTileServerMessage,
             dataset.GetDescription());
    return false;
  }
  if (threadRule.origin == nullptr || !OpensFurtherNamesWhenRead(dataset)) {
    return true;
  }
  const StringList files(dataset.GetFileList());
  for (char** f = files.get(); f != nullptr && *f != nullptr; ++f) {
    if (!NameAllowedHere(*f)) {
      CPLError(CE_Failure, CPLE_AppDefined, "%s%s", kRefusedReferenceMessage, *f);
      return false;
    }
  }
  // A name GDAL left out of the list because the rule refused to look it up.
  if (threadRule.refusedAny && !threadRefused.empty()) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s%s", kRefusedReferenceMessage,
             threadRefused.front().c_str());
    return false;
  }
  return true;
}

void AllowOriginForProcess(const std::string& text) {
  Widening& w = HostWidening();
  if (text == kAllOrigins) {
    w.all.store(true, std::memory_order_release);
    return;
  }
  std::string key;
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos) {
    const std::string scheme = text.substr(0, schemeEnd);
    const bool bucket = std::any_of(std::begin(kBucketSchemes), std::end(kBucketSchemes),
                                    [&](const char* s) { return EqualsNoCase(scheme, s); });
    if (bucket) {
      std::vector<std::string_view> segments;
      if (ResolvedSegments(std::string_view(text).substr(schemeEnd + 3), segments) &&
          !segments.empty()) {
        key = AsciiUpper(scheme) + ":" + std::string(segments.front());
        std::transform(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(scheme.size()),
                       key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      }
    } else {
      key = UrlOrigin(text);
    }
  } else {
    const NameOrigin where = OriginOfName(text);
    if (where.kind == NameOrigin::Kind::kNetwork) key = where.key;
  }
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(w.writers);
  auto widened = std::make_shared<std::set<std::string>>(*std::atomic_load(&w.origins));
  widened->insert(key);
  std::atomic_store(&w.origins, std::shared_ptr<const std::set<std::string>>(std::move(widened)));
}

bool IsRefusedRemoteNetCDF(const std::string& gdalIdentifier) {
  if (!StartsWithNoCase(gdalIdentifier, kNetCDFPrefix)) return false;
  std::size_t start = std::char_traits<char>::length(kNetCDFPrefix);
  if (start < gdalIdentifier.size() && gdalIdentifier[start] == '"') ++start;
  const std::string path = gdalIdentifier.substr(start);
  if (!HasScheme(path) && (path.empty() || path.front() != '[')) return false;
  if (HostWidening().all.load(std::memory_order_acquire)) return false;
  const std::string key = UrlOrigin(path);
  return key.empty() || !Widened(key);
}

}  // namespace gdallib
}  // namespace korlin

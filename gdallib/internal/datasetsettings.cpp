#include "gdallib/internal/datasetsettings.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "gdallib/internal/configitems.h"
#include "gdallib/internal/folderlisting.h"
#include "gdallib/internal/networklistingimpl.h"
#include "gdallib/internal/text.h"

namespace korlin {
namespace gdallib {
namespace {

// The library's defaults.
//   GDAL_DISABLE_READDIR_ON_OPEN=YES: GDAL otherwise lists the whole folder (or S3 prefix) of
//     a file on its first look for side files, on every open: 0.6 ms per open in a folder of
//     1 000 files, and a LIST request per open of an S3 object. With it GDAL probes each side
//     file (.aux.xml, .msk, .ovr, world files) by name and finds the same ones. A local file
//     in a small folder gets NO instead, with GDAL_READDIR_LIMIT_ON_OPEN (folderlisting.h):
//     one short listing then answers the dozens of look-ups a describe makes, each of which
//     takes GDAL's file-system lock, so many threads describing at once wait less.
//   GDAL_HTTP_CONNECTTIMEOUT=10: a peer that does not accept the connection gives up after 10 s
//     (curl's own limit is 300 s). On its own it does not bound a peer that accepts and then
//     sends nothing.
//   GDAL_HTTP_LOW_SPEED_TIME=10 with GDAL_HTTP_LOW_SPEED_LIMIT=1: a transfer that moves less
//     than 1 byte a second for 10 s (a peer that accepts and never answers, or stalls in the
//     middle of a body) is abandoned. A slow but moving download of a large object is not cut,
//     as a total GDAL_HTTP_TIMEOUT would cut it; GDAL itself has no time-out at all.
//   GDAL_HTTP_MAX_RETRY=2 with GDAL_HTTP_RETRY_DELAY=0.5: an HTTP 429, 500, 502, 503 (S3's
//     SlowDown) or 504, or a connection time-out, is tried three times in all, as AWS's own SDKs
//     do by default, after waits of about 0.5 and 1.1 s (GDAL doubles the delay with some jitter
//     each time), where GDAL retries nothing by default. A request to a peer that never answers
//     thus ends within about 3 x 10 s plus 1.6 s.
// GDAL 3.6 reads the GDAL_HTTP_* options only as thread-local or process-wide options, not as
// path-specific ones, so they bound the waits of the library's own calls and of the host's
// reads under the wrapper's lock handle.
const SettingPairs kDefaults = {
    {"GDAL_DISABLE_READDIR_ON_OPEN", "YES"},
    {"GDAL_HTTP_CONNECTTIMEOUT", "10"},
    {"GDAL_HTTP_LOW_SPEED_TIME", "10"},
    {"GDAL_HTTP_LOW_SPEED_LIMIT", "1"},
    {"GDAL_HTTP_MAX_RETRY", "2"},
    {"GDAL_HTTP_RETRY_DELAY", "0.5"},
};

// GDAL's file systems whose objects are reached over the network, with their prefixes.
const char* const kNetworkPrefixes[] = {
    "/vsis3/",  "/vsigs/",    "/vsiaz/",     "/vsiadls/",     "/vsioss/",
    "/vsiswift/", "/vsicurl/", "/vsiwebhdfs/", "/vsihdfs/",
};
const char* const kS3Prefix = "/vsis3/";
const char* const kReaddirKey = "GDAL_DISABLE_READDIR_ON_OPEN";
const char* const kReaddirLimitKey = "GDAL_READDIR_LIMIT_ON_OPEN";
const char* const kNoSignKey = "AWS_NO_SIGN_REQUEST";
const char* const kDebugKey = "CPL_DEBUG";

// What the host sets for a key, as GDAL would find it: a thread-local option, a process-wide
// option, or an environment variable. GDAL's process-wide options sit behind one mutex that
// every open takes many times already; they are copied under it once per resolution instead of
// looked up key by key.
class HostValues {
 public:
  HostValues() : global_(CPLGetConfigOptions()) {}
  ~HostValues() { CSLDestroy(global_); }
  HostValues(const HostValues&) = delete;
  HostValues& operator=(const HostValues&) = delete;

  const char* Get(const std::string& key) const {
    if (const char* v = CPLGetThreadLocalConfigOption(key.c_str(), nullptr)) return v;
    if (const char* v = CSLFetchNameValue(global_, key.c_str())) return v;
    return std::getenv(key.c_str());
  }

 private:
  char** global_;
};

const std::string* DefaultOf(const std::string& key) {
  for (const auto& d : kDefaults) {
    if (d.first == key) return &d.second;
  }
  return nullptr;
}

// Sets `key` to `value` in `pairs`: in place when the key is there already, else at the end.
void PutPair(SettingPairs& pairs, const std::string& key, const std::string& value) {
  for (auto& p : pairs) {
    if (p.first == key) {
      p.second = value;
      return;
    }
  }
  pairs.emplace_back(key, value);
}

const char* ValueIn(const SettingPairs& pairs, const char* key) {
  for (const auto& p : pairs) {
    if (p.first == key) return p.second.c_str();
  }
  return nullptr;
}

// Parts of key names whose values may be secrets (keys the host allowed for its URIs may be
// credentials or headers): the trace names such a key without its value.
const char* const kSecretKeyParts[] = {"SECRET", "TOKEN", "PASSWORD", "USERPWD", "HEADER",
                                       "_KEY", "CREDENTIAL", "SAS"};
const char* const kHiddenValue = "(hidden)";

bool MayBeSecret(const std::string& key) {
  return std::any_of(std::begin(kSecretKeyParts), std::end(kSecretKeyParts),
                     [&](const char* part) { return key.find(part) != std::string::npos; });
}

void AppendTraced(std::string& line, const std::string& key, const std::string& value,
                  SettingSource source) {
  if (!line.empty()) line += ", ";
  line += key;
  line += '=';
  line += MayBeSecret(key) ? kHiddenValue : value;
  line += " (";
  line += SettingSourceName(source);
  line += ')';
}

// Path-specific options of objects, with the scopes that registered them. GDAL keeps
// path-specific options process-wide, so the registry is too; its mutex is taken alone.
class PathSettingsRegistry {
 public:
  std::size_t Add(const std::string& path, const SettingPairs& pairs) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t id = ++lastId_;
    Entry& entry = byPath_[path];
    entry.emplace_back(id, pairs);
    Apply(path, entry, {});
    return id;
  }

  void Remove(const std::string& path, std::size_t id) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    Entry& entry = found->second;
    auto it = std::find_if(entry.begin(), entry.end(),
                           [&](const auto& registration) { return registration.first == id; });
    if (it == entry.end()) return;
    const SettingPairs removed = std::move(it->second);
    entry.erase(it);
    Apply(path, entry, removed);
    if (entry.empty()) byPath_.erase(found);
  }

 private:
  // The live registrations of one path, oldest first.
  using Entry = std::list<std::pair<std::size_t, SettingPairs>>;

  // Sets every key of the live registrations to the value of the newest one that names it, and
  // withdraws the keys of `removed` that no live registration names any more.
  static void Apply(const std::string& path, const Entry& entry, const SettingPairs& removed) {
    std::map<std::string, std::string> values;
    for (const auto& registration : entry) {
      for (const auto& p : registration.second) values[p.first] = p.second;
    }
    for (const auto& p : removed) {
      if (values.find(p.first) == values.end()) {
        VSISetPathSpecificOption(path.c_str(), p.first.c_str(), nullptr);
      }
    }
    for (const auto& v : values) {
      VSISetPathSpecificOption(path.c_str(), v.first.c_str(), v.second.c_str());
    }
  }

  std::mutex mutex_;
  std::size_t lastId_ = 0;
  std::map<std::string, Entry> byPath_;
};

PathSettingsRegistry& Registry() {
  static PathSettingsRegistry registry;  // made on first use; its users all run later
  return registry;
}

// Whether a network prefix starts the path of an archive: /vsizip//vsis3/b/a.zip/x.tif.
bool IsInNetworkArchive(const std::string& name) {
  return std::any_of(std::begin(kNetworkPrefixes), std::end(kNetworkPrefixes), [&](const char* p) {
    const std::string::size_type at = name.find(p);
    return at != std::string::npos && at > 0 && (name[at - 1] == '/' || name[at - 1] == '{');
  });
}

}  // namespace

const SettingPairs& DefaultDatasetSettings() { return kDefaults; }

std::string NetworkObjectPath(const std::string& identifier) {
  for (const char* prefix : kNetworkPrefixes) {
    const std::string::size_type start = identifier.find(prefix);
    if (start == std::string::npos) continue;
    // A plain path, or a path inside a sub-dataset name: quoted (NETCDF:"/vsis3/b/k.nc":var)
    // or last (GTIFF_DIR:2:/vsis3/b/k.tif).
    if (start > 0 && identifier[start - 1] == '"') {
      const std::string::size_type end = identifier.find('"', start);
      return identifier.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // The netCDF driver also takes NETCDF:/vsis3/b/k.nc:var, the variable after the last ":".
    const std::string::size_type variable = identifier.rfind(':');
    if (start > 0 && identifier[start - 1] == ':' && variable > start &&
        StartsWithNoCase(identifier, "NETCDF:")) {
      return identifier.substr(start, variable - start);
    }
    if (start == 0 || identifier[start - 1] == ':') return identifier.substr(start);
  }
  return std::string();
}

std::string S3ObjectPath(const std::string& identifier) {
  const std::string path = NetworkObjectPath(identifier);
  if (path.compare(0, std::char_traits<char>::length(kS3Prefix), kS3Prefix) != 0) {
    return std::string();
  }
  // "/vsis3/BUCKET/KEY" with a bucket and a key, and not a prefix ending in "/" (which would
  // reach every object below it).
  const std::size_t prefixLength = std::char_traits<char>::length(kS3Prefix);
  const std::string::size_type bucketEnd = path.find('/', prefixLength);
  if (bucketEnd == std::string::npos || bucketEnd == prefixLength ||
      bucketEnd + 1 >= path.size() || path.back() == '/') {
    return std::string();
  }
  return path;
}

const char* SettingSourceName(SettingSource source) {
  switch (source) {
    case SettingSource::kDefault: return "default";
    case SettingSource::kItem: return "item";
    case SettingSource::kHost: return "host";
    case SettingSource::kListing: return "listing";
    case SettingSource::kRule: return "rule";
  }
  return "";
}

DatasetSettings DatasetSettings::Resolve(const std::string& name,
                                         const std::vector<std::wstring>& configItems) {
  DatasetSettings settings;
  settings.name_ = name;
  const HostValues host;
  SettingPairs applied;
  for (const std::wstring& item : configItems) {
    std::string key, value;
    if (!SplitConfigItem(item, key, value)) continue;
    key = CanonicalConfigKey(key);
    const char* bound = nullptr;
    const char* hostBound = nullptr;
    if (IsBoundedConfigKey(key)) {
      bound = hostBound = host.Get(key);
      const std::string* byDefault = DefaultOf(key);
      if (bound == nullptr && byDefault != nullptr) bound = byDefault->c_str();
    }
    if (IsAppliedConfigItem(key, value, bound)) {
      PutPair(applied, key, value);
    } else {
      settings.notApplied_.push_back(key);
      // The host's own bound stays in force for the key.
      if (hostBound != nullptr && DefaultOf(key) == nullptr) PutPair(settings.host_, key, hostBound);
    }
  }
  for (const auto& d : kDefaults) {
    if (ValueIn(applied, d.first.c_str()) != nullptr) continue;
    if (const char* own = host.Get(d.first)) {
      PutPair(settings.host_, d.first, own);
      continue;
    }
    if (d.first == kReaddirKey) {
      // A local file in a small folder gets the folder listed (folderlisting.h): the open
      // finds out, and until then the default is YES.
      settings.pendingFolder_ = true;
      const char* limit = host.Get(kReaddirLimitKey);
      settings.folderLimit_ = limit == nullptr;
      if (limit != nullptr) PutPair(settings.host_, kReaddirLimitKey, limit);
    }
    settings.pairs_.push_back(d);
    settings.sources_.push_back(SettingSource::kDefault);
  }
  for (const auto& a : applied) settings.Put(a.first, a.second, SettingSource::kItem);
  settings.network_ = !NetworkObjectPath(name).empty() || IsInNetworkArchive(name);
  settings.origin_ = Origin::OfIdentifier(name);
  settings.debugging_ = host.Get(kDebugKey) != nullptr;
  // A network object's side files: GDAL is told which names exist beside it (networklisting.h),
  // where its folder listing is off by the library's default and no item or host value says
  // how GDAL looks for them. The open finds the names.
  const std::string objectPath = NetworkObjectPath(name);
  if (!objectPath.empty() && ValueIn(applied, kReaddirKey) == nullptr &&
      host.Get(kReaddirKey) == nullptr && ValueIn(applied, kAllowedNamesKey) == nullptr) {
    if (const char* own = host.Get(kAllowedNamesKey)) {
      PutPair(settings.host_, kAllowedNamesKey, own);
    } else {
      const char* noSign = ValueIn(applied, kNoSignKey);
      if (noSign == nullptr) noSign = host.Get(kNoSignKey);
      settings.pendingSideFiles_ = objectPath;
      settings.sideFilesUnsigned_ = noSign != nullptr && CPLTestBool(noSign);
    }
  }
  // The object options are the whole settings: the helper thread that reads the object needs
  // the defaults too (with the folder listing left on it would list the object's folder, a
  // path that no object option reaches, and ask for credentials there).
  settings.objectPath_ = S3ObjectPath(name);
  if (settings.pairs_.empty()) settings.objectPath_.clear();
  return settings;
}

void DatasetSettings::Put(const std::string& key, const std::string& value, SettingSource source) {
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].first == key) {
      pairs_[i].second = value;
      sources_[i] = source;
      return;
    }
  }
  pairs_.emplace_back(key, value);
  sources_.push_back(source);
  host_.erase(std::remove_if(host_.begin(), host_.end(), [&](const auto& h) { return h.first == key; }),
              host_.end());
}

void DatasetSettings::DecideFolderListing(bool smallLocalFolder) {
  if (!pendingFolder_) return;
  pendingFolder_ = false;
  if (!smallLocalFolder) return;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].first != kReaddirKey) continue;
    // A small local folder is listed (folderlisting.h), with GDAL's listing bounded.
    pairs_[i].second = "NO";
    if (folderLimit_) {
      pairs_.emplace(pairs_.begin() + i + 1, kReaddirLimitKey, std::to_string(kMaxListedEntries));
      sources_.insert(sources_.begin() + i + 1, SettingSource::kDefault);
    }
    return;
  }
}

void DatasetSettings::TakeSideFiles(const std::vector<std::string>& names) {
  if (pendingSideFiles_.empty()) return;
  pendingSideFiles_.clear();
  std::string allowed = AllowedNamesValue(names);
  if (!allowed.empty()) Put(kAllowedNamesKey, allowed, SettingSource::kListing);
}

void DatasetSettings::ForgetListing() {
  for (std::size_t i = pairs_.size(); i-- > 0;) {
    if (sources_[i] != SettingSource::kListing) continue;
    pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
    sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

const SettingPairs& DatasetSettings::ObjectPairs() const {
  static const SettingPairs kNone;
  return objectPath_.empty() ? kNone : pairs_;
}

std::string DatasetSettings::Trace() const {
  std::string line;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    AppendTraced(line, pairs_[i].first, pairs_[i].second, sources_[i]);
  }
  for (const auto& h : host_) AppendTraced(line, h.first, h.second, SettingSource::kHost);
  if (!notApplied_.empty()) {
    line += line.empty() ? "not applied: " : "; not applied: ";
    for (std::size_t i = 0; i < notApplied_.size(); ++i) {
      if (i > 0) line += ", ";
      line += notApplied_[i];
    }
  }
  if (origin_.Network()) {
    // The origin rule (originrule.h): what the names the dataset holds may reach.
    line += line.empty() ? "origin: " : "; origin: ";
    line += origin_.Key().empty() ? "(unknown)" : origin_.Key();
  }
  return line;
}

SettingsInForce::SettingsInForce(const DatasetSettings& settings)
    : SettingsInForce(settings.Pairs()) {
  origin_.emplace(settings.OriginRule());
}

SettingsInForce::SettingsInForce(const SettingPairs& pairs) : pairs_(&pairs) {
  try {
    Apply();
  } catch (...) {
    GiveBack();
    throw;
  }
}

SettingsInForce::~SettingsInForce() { GiveBack(); }

void SettingsInForce::Apply() {
  const SettingPairs& pairs = *pairs_;
  changed_.reserve(pairs.size());  // so that recording a key set cannot throw
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const char* key = pairs[i].first.c_str();
    const char* before = CPLGetThreadLocalConfigOption(key, nullptr);
    if (before != nullptr && pairs[i].second == before) continue;  // in force: left alone
    Previous previous;
    previous.index = i;
    previous.had = before != nullptr;
    if (before != nullptr) previous.value = before;
    changed_.push_back(std::move(previous));
    CPLSetThreadLocalConfigOption(key, pairs[i].second.c_str());
  }
}

void SettingsInForce::GiveBack() noexcept {
  // In reverse, so that a key named twice ends with the value it had before the first.
  for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
    CPLSetThreadLocalConfigOption((*pairs_)[it->index].first.c_str(),
                                  it->had ? it->value.c_str() : nullptr);
  }
  changed_.clear();
}

ObjectOptions::ObjectOptions(const DatasetSettings& settings) {
  if (settings.ObjectPath().empty()) return;
  registration_ = Registry().Add(settings.ObjectPath(), settings.ObjectPairs());
  path_ = settings.ObjectPath();
}

ObjectOptions::~ObjectOptions() {
  if (!path_.empty()) Registry().Remove(path_, registration_);
}

std::vector<std::string> SettingsInForce::KeysChanged() const {
  std::vector<std::string> keys;
  for (const Previous& p : changed_) keys.push_back((*pairs_)[p.index].first);
  return keys;
}

}  // namespace gdallib
}  // namespace korlin

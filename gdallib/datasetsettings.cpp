#include "gdallib/datasetsettings.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <cctype>
#include <cstdlib>
#include <list>
#include <map>

#include "gdallib/networklistingimpl.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {
namespace {

// The library's defaults.
//   GDAL_DISABLE_READDIR_ON_OPEN=YES: GDAL otherwise lists the whole folder (or S3 prefix) of
//     a file on its first look for side files, on every open: 0.6 ms per open in a folder of
//     1 000 files, and a LIST request per open of an S3 object. With it GDAL probes each side
//     file (.aux.xml, .msk, .ovr, world files) by name and finds the same ones.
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
// path-specific ones, so they bound the waits of the library's own calls; AWS_NO_SIGN_REQUEST and
// the other credential options reach GDAL's helper threads through the path-specific options.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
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

bool SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The keys the items name, narrow (items without exactly one "=" name none).
std::vector<std::string> ItemKeys(const std::vector<std::wstring>& items) {
  std::vector<std::string> keys;
  for (const std::wstring& item : items) {
    const std::vector<std::wstring> parts = SplitAtEquals(item);
    if (parts.size() == 2) keys.push_back(txt::narrow(parts[0]));
  }
  return keys;
}

bool Names(const std::vector<std::string>& keys, const std::string& key) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameKey(k, key); });
}

// Which defaults' keys the host sets itself, as GDAL would find them: a thread-local option, a
// process-wide option, or an environment variable. GDAL's process-wide options sit behind one
// mutex that every open takes many times already; they are copied under it once here instead
// of looked up key by key.
std::vector<bool> HostSetsDefaults() {
  std::vector<bool> sets(kDefaults.size(), false);
  char** global = CPLGetConfigOptions();
  for (std::size_t i = 0; i < kDefaults.size(); ++i) {
    const char* key = kDefaults[i].first.c_str();
    sets[i] = CPLGetThreadLocalConfigOption(key, nullptr) != nullptr ||
              CSLFetchNameValue(global, key) != nullptr || std::getenv(key) != nullptr;
  }
  CSLDestroy(global);
  return sets;
}

}  // namespace

SettingPairs ResolveSettings(const std::vector<std::wstring>& items) {
  SettingPairs pairs;
  const std::vector<bool> hostSets = HostSetsDefaults();
  const std::vector<std::string> keys = ItemKeys(items);
  for (std::size_t i = 0; i < kDefaults.size(); ++i) {
    if (!hostSets[i] && !Names(keys, kDefaults[i].first)) pairs.push_back(kDefaults[i]);
  }
  for (const std::wstring& item : items) {
    const std::vector<std::wstring> parts = SplitAtEquals(item);
    if (parts.size() != 2) continue;
    std::string key = txt::narrow(parts[0]);
    std::string value = txt::narrow(parts[1]);
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos ||
        IsRefusedConfigKey(key)) {
      continue;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

namespace {

const char* const kReaddirKey = "GDAL_DISABLE_READDIR_ON_OPEN";
const char* const kNoSignKey = "AWS_NO_SIGN_REQUEST";

// Whether an item names `key`; `value` is then the value of the last one that does.
bool ItemValue(const std::vector<std::wstring>& items, const std::string& key, std::wstring& value) {
  bool found = false;
  for (const std::wstring& item : items) {
    const std::vector<std::wstring> parts = SplitAtEquals(item);
    if (parts.size() == 2 && SameKey(txt::narrow(parts[0]), key)) {
      value = parts[1];
      found = true;
    }
  }
  return found;
}

}  // namespace

SettingPairs SideFileSettings(const std::string& identifier, const std::vector<std::wstring>& items) {
  const std::string objectPath = NetworkObjectPath(identifier);
  if (objectPath.empty()) return SettingPairs();
  std::wstring value;
  if (ItemValue(items, kReaddirKey, value) || ItemValue(items, kAllowedNamesKey, value) ||
      CPLGetConfigOption(kReaddirKey, nullptr) != nullptr ||
      CPLGetConfigOption(kAllowedNamesKey, nullptr) != nullptr) {
    return SettingPairs();
  }
  const bool unsignedRequests = ItemValue(items, kNoSignKey, value)
                                    ? CPLTestBool(txt::narrow(value).c_str())
                                    : CPLTestBool(CPLGetConfigOption(kNoSignKey, "NO"));
  std::vector<std::string> names;
  if (!SideFileCandidates(objectPath, unsignedRequests, names)) return SettingPairs();
  std::string allowed = AllowedNamesValue(names);
  if (allowed.empty()) return SettingPairs();
  return SettingPairs{{kAllowedNamesKey, std::move(allowed)}};
}

SettingPairs ResolveDatasetSettings(const std::wstring& identifier,
                                    const std::vector<std::wstring>& configItems) {
  SettingPairs pairs = ResolveSettings(configItems);
  for (auto& pair : SideFileSettings(GDALIdentifierToUTF8(identifier), configItems)) {
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

ThreadLocalSettings::ThreadLocalSettings(const SettingPairs& settings) : settings_(settings) {
  previous_.reserve(settings_.size());
  for (const auto& s : settings_) {
    const char* before = CPLGetThreadLocalConfigOption(s.first.c_str(), nullptr);
    previous_.emplace_back(before != nullptr, before != nullptr ? before : "");
    CPLSetThreadLocalConfigOption(s.first.c_str(), s.second.c_str());
  }
}

ThreadLocalSettings::~ThreadLocalSettings() {
  // In reverse, so that a key named twice ends with the value it had before the first.
  for (std::size_t i = previous_.size(); i-- > 0;) {
    const auto& before = previous_[i];
    CPLSetThreadLocalConfigOption(settings_[i].first.c_str(),
                                  before.first ? before.second.c_str() : nullptr);
  }
}

namespace {

// Path-specific options of network objects, with the datasets that registered them. GDAL keeps
// path-specific options process-wide, so the registry is too; its mutex is taken alone.
class PathSettingsRegistry {
 public:
  using Pairs = SettingPairs;
  using Entry = std::list<Pairs>;  // one element per live registration, oldest first

  Entry::iterator Add(const std::string& path, Pairs pairs) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    Entry& entry = byPath_[path];
    entry.push_back(std::move(pairs));
    auto added = std::prev(entry.end());
    Apply(path, entry, {});
    return added;
  }

  void Remove(const std::string& path, Entry::iterator registration) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    Pairs removed = std::move(*registration);
    found->second.erase(registration);
    Apply(path, found->second, removed);
    if (found->second.empty()) byPath_.erase(found);
  }

 private:
  // Sets every key of the live registrations to the value of the newest one that names it, and
  // withdraws the keys of `removed` that no live registration names any more.
  static void Apply(const std::string& path, const Entry& entry, const Pairs& removed) {
    std::map<std::string, std::string> values;
    for (const Pairs& pairs : entry) {
      for (const auto& p : pairs) values[p.first] = p.second;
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

  boost::mutex mutex_;
  std::map<std::string, Entry> byPath_;
};

PathSettingsRegistry& Registry() {
  static PathSettingsRegistry registry;  // made on first use; its users all run later
  return registry;
}

// Withdraws one registration when the last copy of its token goes.
struct PathSettingsToken {
  std::string path;
  PathSettingsRegistry::Entry::iterator registration;
  ~PathSettingsToken() { Registry().Remove(path, registration); }
};

}  // namespace

const std::vector<std::pair<std::string, std::string>>& DefaultDatasetSettings() {
  return kDefaults;
}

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
    if (start == 0 || identifier[start - 1] == ':') return identifier.substr(start);
  }
  return std::string();
}

SettingsScope::SettingsScope(const std::vector<std::wstring>& configItems)
    : items_(configItems) {
  const std::vector<std::string> keys = ItemKeys(configItems);
  const std::vector<bool> hostSets = HostSetsDefaults();
  defaultsSet_.reserve(kDefaults.size());  // so that recording a key set cannot throw
  for (std::size_t i = 0; i < kDefaults.size(); ++i) {
    const std::string& key = kDefaults[i].first;
    if (Names(keys, key) || hostSets[i]) continue;
    CPLSetThreadLocalConfigOption(key.c_str(), kDefaults[i].second.c_str());
    defaultsSet_.push_back(key);
  }
}

SettingsScope::~SettingsScope() { Withdraw(); }

void SettingsScope::Withdraw() {
  items_.Withdraw();
  for (const std::string& key : defaultsSet_) CPLSetThreadLocalConfigOption(key.c_str(), nullptr);
  defaultsSet_.clear();
}

boost::shared_ptr<void> RegisterPathSettings(const std::string& objectPath,
                                             const std::vector<std::wstring>& configItems) {
  if (objectPath.empty()) return boost::shared_ptr<void>();
  auto token = boost::make_shared<PathSettingsToken>();
  token->path = objectPath;
  token->registration = Registry().Add(objectPath, ResolveSettings(configItems));
  return token;
}

}  // namespace gdallib
}  // namespace korlin

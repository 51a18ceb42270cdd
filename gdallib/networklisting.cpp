#include "gdallib/networklisting.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <cctype>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/networklistingimpl.h"

namespace korlin {
namespace gdallib {

// GDAL's network file systems ask for a name only when it ends with one of this option's
// comma- or space-separated texts; any other name is taken as missing without a request.
const char* const kAllowedNamesKey = "CPL_VSIL_CURL_ALLOWED_EXTENSIONS";

namespace {

const char* const kVsiS3Prefix = "/vsis3/";
const char* const kAllowedNamesSeparators = ", ";
// Objects whose candidate listings are kept; the oldest goes first. Each holds a few names.
constexpr std::size_t kMaxKeptListings = 4096;
// One page of a listing: a name prefix with more candidates than that is not listed whole.
const char* const kListingQuery = "?delimiter=%2F&list-type=2&max-keys=1000&prefix=";
// The network bounds in force (the library's defaults or the host's), as the options of
// CPLHTTPFetch that they stand for.
const char* const kHttpBounds[][2] = {
    {"GDAL_HTTP_CONNECTTIMEOUT", "CONNECTTIMEOUT"}, {"GDAL_HTTP_TIMEOUT", "TIMEOUT"},
    {"GDAL_HTTP_LOW_SPEED_TIME", "LOW_SPEED_TIME"}, {"GDAL_HTTP_LOW_SPEED_LIMIT", "LOW_SPEED_LIMIT"},
    {"GDAL_HTTP_MAX_RETRY", "MAX_RETRY"},           {"GDAL_HTTP_RETRY_DELAY", "RETRY_DELAY"},
};

using Names = std::vector<std::string>;

// What a name's side files begin with: the name up to and including its last dot, or the whole
// name and a dot.
std::string SidePrefix(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
}

// Splits "/vsis3/bucket/dir/a.tif" into its folder ("/vsis3/bucket/dir/") and name ("a.tif").
bool SplitObjectPath(const std::string& path, std::string& folder, std::string& name) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  folder = path.substr(0, slash + 1);
  name = path.substr(slash + 1);
  return true;
}

// The object's own name, then the names of `sorted` that begin with its side-file prefix.
Names CandidatesIn(const Names& sorted, const std::string& name) {
  Names out{name};
  const std::string prefix = SidePrefix(name);
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
       it != sorted.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
    if (*it != name) out.push_back(*it);
  }
  return out;
}

// S3's encoding of a key in a query: unreserved characters as they are, the rest as %XX.
std::string EncodeQueryValue(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct HttpResultDeleter {
  void operator()(CPLHTTPResult* result) const { CPLHTTPDestroyResult(result); }
};
struct XmlDeleter {
  void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};

// Lists the keys of S3 object `path` that begin with its side-file prefix, with one unsigned
// request under the network bounds in force. The bucket's address is the one GDAL itself uses
// for the object (endpoint, virtual hosting), from the object's URL less its key.
bool ListS3Candidates(const std::string& path, const std::string& folder, const std::string& name,
                      Names& names) {
  const std::string::size_type bucketEnd = path.find('/', std::strlen(kVsiS3Prefix));
  if (bucketEnd == std::string::npos) return false;
  const std::string key = path.substr(bucketEnd + 1);
  const std::string folderKey = folder.substr(bucketEnd + 1);

  // GDAL's messages of the listing request are kept from the caller's error handler: the listing
  // is only a shortcut, and when it fails the open that follows meets (and reports) the same fault.
  QuietErrors quiet;
  CPLText signedUrl(VSIGetSignedURL(path.c_str(), nullptr));
  if (!signedUrl) return false;
  std::string url(signedUrl.get());
  url = url.substr(0, url.find('?'));
  // One path segment of the URL per segment of the key.
  for (std::size_t segments = std::count(key.begin(), key.end(), '/') + 1; segments > 0; --segments) {
    const std::string::size_type slash = url.rfind('/');
    if (slash == std::string::npos) return false;
    url.resize(slash);
  }
  url += "/";
  url += kListingQuery + EncodeQueryValue(folderKey + SidePrefix(name));

  CPLStringList options;
  for (const auto& bound : kHttpBounds) {
    if (const char* value = CPLGetConfigOption(bound[0], nullptr)) options.SetNameValue(bound[1], value);
  }
  std::unique_ptr<CPLHTTPResult, HttpResultDeleter> result(CPLHTTPFetch(url.c_str(), options.List()));
  if (!result || result->nStatus != 0 || result->pszErrBuf != nullptr || result->pabyData == nullptr) {
    return false;
  }
  std::unique_ptr<CPLXMLNode, XmlDeleter> tree(
      CPLParseXMLString(reinterpret_cast<const char*>(result->pabyData)));
  const CPLXMLNode* listing = tree ? CPLGetXMLNode(tree.get(), "=ListBucketResult") : nullptr;
  if (listing == nullptr || CPLTestBool(CPLGetXMLValue(listing, "IsTruncated", "false"))) return false;
  Names keys;
  for (const CPLXMLNode* node = listing->psChild; node != nullptr; node = node->psNext) {
    if (node->eType != CXT_Element || std::strcmp(node->pszValue, "Contents") != 0) continue;
    const std::string listed = CPLGetXMLValue(node, "Key", "");
    if (listed.compare(0, folderKey.size(), folderKey) != 0) continue;
    const std::string inFolder = listed.substr(folderKey.size());
    if (!inFolder.empty() && inFolder.find('/') == std::string::npos) keys.push_back(inFolder);
  }
  std::sort(keys.begin(), keys.end());
  names = CandidatesIn(keys, name);
  return true;
}

// The registered listings by folder, newest last, and the candidate listings made by the
// library, by object. Process-wide, as GDAL's own caches are; its mutex is taken alone.
class ListingRegistry {
 public:
  using Registrations = std::list<boost::shared_ptr<const Names>>;

  Registrations::iterator Add(const std::string& folder, boost::shared_ptr<const Names> names) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    Registrations& entry = byFolder_[folder];
    entry.push_back(std::move(names));
    return std::prev(entry.end());
  }

  void Remove(const std::string& folder, Registrations::iterator registration) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    auto found = byFolder_.find(folder);
    if (found == byFolder_.end()) return;
    found->second.erase(registration);
    if (found->second.empty()) byFolder_.erase(found);
  }

  boost::shared_ptr<const Names> Registered(const std::string& folder) const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    auto found = byFolder_.find(folder);
    return found == byFolder_.end() ? boost::shared_ptr<const Names>() : found->second.back();
  }

  // Whether a listing of object `path` was made; `listed` then tells whether it succeeded, and
  // `names` holds its candidates.
  bool Kept(const std::string& path, bool& listed, Names& names) const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    auto found = kept_.find(path);
    if (found == kept_.end()) return false;
    listed = found->second.first;
    names = found->second.second;
    return true;
  }

  void Keep(const std::string& path, bool listed, const Names& names) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!kept_.emplace(path, std::make_pair(listed, names)).second) return;
    keptOrder_.push_back(path);
    if (keptOrder_.size() > kMaxKeptListings) {
      kept_.erase(keptOrder_.front());
      keptOrder_.pop_front();
    }
  }

 private:
  mutable boost::mutex mutex_;
  std::map<std::string, Registrations> byFolder_;
  std::map<std::string, std::pair<bool, Names>> kept_;
  std::deque<std::string> keptOrder_;
};

ListingRegistry& Registry() {
  static ListingRegistry registry;  // made on first use; its users all run later
  return registry;
}

struct ListingToken {
  std::string folder;
  ListingRegistry::Registrations::iterator registration;
  ~ListingToken() { Registry().Remove(folder, registration); }
};

}  // namespace

boost::shared_ptr<void> RegisterNetworkListing(const std::string& folder, Names names) {
  if (folder.empty() || folder.back() != '/' || NetworkObjectPath(folder) != folder) {
    return boost::shared_ptr<void>();
  }
  std::sort(names.begin(), names.end());
  auto token = boost::make_shared<ListingToken>();
  token->folder = folder;
  token->registration = Registry().Add(folder, boost::make_shared<const Names>(std::move(names)));
  return token;
}

bool SideFileCandidates(const std::string& objectPath, bool unsignedRequests, Names& names) {
  std::string folder, name;
  if (NetworkObjectPath(objectPath) != objectPath || !SplitObjectPath(objectPath, folder, name)) {
    return false;
  }
  if (const boost::shared_ptr<const Names> listed = Registry().Registered(folder)) {
    names = CandidatesIn(*listed, name);
    return true;
  }
  if (objectPath.compare(0, std::strlen(kVsiS3Prefix), kVsiS3Prefix) != 0 || !unsignedRequests) {
    return false;
  }
  // A listing that failed is kept too: a bucket that refuses anonymous listings refuses them
  // to every later call, which then costs GDAL's own probing alone.
  bool listed = false;
  if (Registry().Kept(objectPath, listed, names)) return listed;
  listed = ListS3Candidates(objectPath, folder, name, names);
  Registry().Keep(objectPath, listed, names);
  return listed;
}

std::string AllowedNamesValue(const Names& names) {
  std::string value;
  for (const std::string& name : names) {
    if (name.empty() || name.find('?') != std::string::npos) return std::string();
    const std::string::size_type last = name.find_last_of(kAllowedNamesSeparators);
    if (last == name.size() - 1) return std::string();
    // Matched against the end of the path GDAL is asked for: "/a.tif" is that name exactly.
    // A name with a separator is told by what follows its last one.
    const std::string text = last == std::string::npos ? "/" + name : name.substr(last + 1);
    if (!value.empty()) value += ',';
    value += text;
  }
  return value;
}

}  // namespace gdallib
}  // namespace korlin

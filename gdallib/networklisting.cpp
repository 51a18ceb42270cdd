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
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/networklistingimpl.h"
#include "gdallib/internal/s3signing.h"

namespace korlin {
namespace gdallib {

// GDAL's network file systems ask for a name only when it ends with one of this option's
// comma- or space-separated texts; any other name is taken as missing without a request.
const char* const kAllowedNamesKey = "CPL_VSIL_CURL_ALLOWED_EXTENSIONS";

namespace {

const char* const kVsiS3Prefix = "/vsis3/";
const char* const kAllowedNamesSeparators = ", ";
// How CPLHTTPFetch reports an HTTP status that is not a success, before the status.
const char* const kHttpErrorPrefix = "HTTP error code : ";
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

// GDAL's other network file systems whose folders its own listing call (VSIOpenDir) lists, each
// with the options GDAL signs their requests with (their values are the signing state a kept
// folder listing is keyed by).
struct ListedFileSystem {
  const char* prefix;
  std::vector<const char*> signingKeys;
};
const std::vector<const char*> kAzureSigningKeys = {
    "AZURE_NO_SIGN_REQUEST", "AZURE_STORAGE_CONNECTION_STRING", "AZURE_STORAGE_ACCOUNT",
    "AZURE_STORAGE_ACCESS_KEY", "AZURE_STORAGE_SAS_TOKEN", "AZURE_SAS", "CPL_AZURE_ENDPOINT",
    "CPL_AZURE_USE_HTTPS"};
const ListedFileSystem kListedFileSystems[] = {
    {"/vsigs/",
     {"GS_NO_SIGN_REQUEST", "GS_SECRET_ACCESS_KEY", "GS_ACCESS_KEY_ID", "GS_OAUTH2_REFRESH_TOKEN",
      "GS_OAUTH2_PRIVATE_KEY", "GS_OAUTH2_PRIVATE_KEY_FILE", "GS_OAUTH2_CLIENT_EMAIL",
      "GOOGLE_APPLICATION_CREDENTIALS", "CPL_GS_CREDENTIALS_FILE", "CPL_GS_ENDPOINT",
      "GS_USER_PROJECT"}},
    {"/vsiaz/", kAzureSigningKeys},
    {"/vsiadls/", kAzureSigningKeys},
    {"/vsioss/", {"OSS_SECRET_ACCESS_KEY", "OSS_ACCESS_KEY_ID", "OSS_ENDPOINT"}},
};
// A folder of more entries than that is not listed whole (one page of GDAL's listing).
constexpr int kMaxFolderEntries = 64;

// What GDAL may ask for beside an object of a bucket whose listing the credentials are refused:
// the side files a describe finds most often, each a request (a probe of every name GDAL's
// drivers try costs a hundred requests an object).
const char* const kUsualSideFileEndings[] = {".aux.xml", ".msk", ".ovr"};

// The object and its usual side files: kUsualSideFileEndings after its name, and its world file
// (the extension's first and last letters and "w", "a.tfw" for "a.tif").
Names UsualCandidates(const std::string& name) {
  Names out{name};
  for (const char* ending : kUsualSideFileEndings) out.push_back(name + ending);
  const std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos && name.size() - dot >= 3) {
    out.push_back(name.substr(0, dot + 2) + name.back() + "w");
  }
  return out;
}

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

// How one listing request ended.
enum class ListingOutcome {
  kListed,  // one complete page: the candidates are known
  kDenied,  // HTTP 403: these credentials may not list this bucket
  kFailed,  // anything else (a time-out, a stall, a 5xx, more than one page, no answer)
};

// How S3 requests of an object are signed: not at all (AWS_NO_SIGN_REQUEST), or with the access
// key GDAL takes first (AWS_SECRET_ACCESS_KEY and AWS_ACCESS_KEY_ID, with AWS_SESSION_TOKEN,
// as GDAL options or environment variables). `tag` stands for it in the kept tables.
struct Signing {
  bool sign = false;
  S3Credentials credentials;
  std::string tag;
};

const char* const kUnsignedTag = "unsigned";

// The signing of `path`'s requests, read as GDAL reads it (path-specific options, then GDAL's
// options, then the environment); false when the library cannot sign as GDAL would: GDAL would
// take credentials from elsewhere (a profile, a role, the instance-metadata service) or the
// requester pays.
bool SigningOf(const std::string& path, bool unsignedRequests, Signing& signing) {
  const auto option = [&](const char* key) {
    const char* value = VSIGetPathSpecificOption(path.c_str(), key, nullptr);
    return std::string(value != nullptr ? value : "");
  };
  if (unsignedRequests) {
    signing.tag = kUnsignedTag;
    return true;
  }
  if (!option("AWS_REQUEST_PAYER").empty()) return false;
  signing.credentials.secretAccessKey = option("AWS_SECRET_ACCESS_KEY");
  signing.credentials.accessKeyId = option("AWS_ACCESS_KEY_ID");
  signing.credentials.sessionToken = option("AWS_SESSION_TOKEN");
  if (signing.credentials.secretAccessKey.empty() || signing.credentials.accessKeyId.empty()) {
    return false;
  }
  signing.sign = true;
  signing.tag = CredentialsTag(signing.credentials);
  return true;
}

// Percent-decodes a query value of a URL GDAL made.
std::string DecodeQueryValue(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of query parameter `name` of `url`, decoded, or empty text.
std::string QueryValue(const std::string& url, const std::string& name) {
  const std::string::size_type query = url.find('?');
  if (query == std::string::npos) return std::string();
  std::string::size_type at = query + 1;
  while (at < url.size()) {
    std::string::size_type end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    if (url.compare(at, name.size() + 1, name + "=") == 0) {
      return DecodeQueryValue(url.substr(at + name.size() + 1, end - at - name.size() - 1));
    }
    at = end + 1;
  }
  return std::string();
}

// Where an S3 object's listing goes: its bucket's address as GDAL itself reaches it (endpoint,
// virtual hosting), from GDAL's URL of the object less its key, ending in "/"; and the region
// GDAL signs for (empty for unsigned requests). False when GDAL gives no URL.
bool BucketAddress(const std::string& path, const Signing& signing, std::string& bucketUrl,
                   std::string& region) {
  const std::string::size_type bucketEnd = path.find('/', std::strlen(kVsiS3Prefix));
  if (bucketEnd == std::string::npos) return false;
  const std::string key = path.substr(bucketEnd + 1);
  CPLText signedUrl(VSIGetSignedURL(path.c_str(), nullptr));
  if (!signedUrl) return false;
  std::string url(signedUrl.get());
  if (signing.sign) {
    // "KEY-ID/DAY/REGION/s3/aws4_request": GDAL signs with these credentials, for this region.
    const std::string scope = QueryValue(url, "X-Amz-Credential");
    const std::string::size_type idEnd = scope.find('/');
    const std::string::size_type dayEnd = scope.find('/', idEnd == std::string::npos ? idEnd : idEnd + 1);
    const std::string::size_type regionEnd =
        scope.find('/', dayEnd == std::string::npos ? dayEnd : dayEnd + 1);
    if (regionEnd == std::string::npos || scope.substr(0, idEnd) != signing.credentials.accessKeyId) {
      return false;
    }
    region = scope.substr(dayEnd + 1, regionEnd - dayEnd - 1);
  }
  url = url.substr(0, url.find('?'));
  // One path segment of the URL per segment of the key.
  for (std::size_t segments = std::count(key.begin(), key.end(), '/') + 1; segments > 0; --segments) {
    const std::string::size_type slash = url.rfind('/');
    if (slash == std::string::npos) return false;
    url.resize(slash);
  }
  bucketUrl = url + "/";
  return true;
}

// Lists the keys of S3 object `path` that begin with its side-file prefix, with one request
// (signed as `signing` says) under the network bounds in force.
ListingOutcome ListS3Candidates(const std::string& path, const std::string& folder,
                                const std::string& name, const std::string& bucketUrl,
                                const std::string& region, const Signing& signing, Names& names) {
  const std::string::size_type bucketEnd = path.find('/', std::strlen(kVsiS3Prefix));
  const std::string folderKey = folder.substr(bucketEnd + 1);
  const std::string url = bucketUrl + kListingQuery + EncodeQueryValue(folderKey + SidePrefix(name));

  CPLStringList options;
  for (const auto& bound : kHttpBounds) {
    if (const char* value = CPLGetConfigOption(bound[0], nullptr)) options.SetNameValue(bound[1], value);
  }
  if (signing.sign) {
    options.SetNameValue("HEADERS",
                         SignedS3GetHeaders(url, region, signing.credentials, std::time(nullptr)).c_str());
  }
  std::unique_ptr<CPLHTTPResult, HttpResultDeleter> result(CPLHTTPFetch(url.c_str(), options.List()));
  if (result && result->pszErrBuf != nullptr &&
      std::strncmp(result->pszErrBuf, kHttpErrorPrefix, std::strlen(kHttpErrorPrefix)) == 0 &&
      std::atoi(result->pszErrBuf + std::strlen(kHttpErrorPrefix)) == 403) {
    return ListingOutcome::kDenied;
  }
  if (!result || result->nStatus != 0 || result->pszErrBuf != nullptr || result->pabyData == nullptr) {
    return ListingOutcome::kFailed;
  }
  std::unique_ptr<CPLXMLNode, XmlDeleter> tree(
      CPLParseXMLString(reinterpret_cast<const char*>(result->pabyData)));
  const CPLXMLNode* listing = tree ? CPLGetXMLNode(tree.get(), "=ListBucketResult") : nullptr;
  if (listing == nullptr || CPLTestBool(CPLGetXMLValue(listing, "IsTruncated", "false"))) {
    return ListingOutcome::kFailed;
  }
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
  return ListingOutcome::kListed;
}

struct DirCloser {
  void operator()(VSIDIR* dir) const { VSICloseDir(dir); }
};

// The file system of kListedFileSystems that `path` is on, or null.
const ListedFileSystem* ListedFileSystemOf(const std::string& path) {
  for (const ListedFileSystem& fs : kListedFileSystems) {
    if (path.compare(0, std::strlen(fs.prefix), fs.prefix) == 0) return &fs;
  }
  return nullptr;
}

// The tag of the signing state of `path`'s requests on file system `fs`: its signing options'
// values, as GDAL reads them (path-specific options, GDAL's options, the environment).
std::string SigningStateOf(const ListedFileSystem& fs, const std::string& path) {
  std::string state;
  for (const char* key : fs.signingKeys) {
    const char* value = VSIGetPathSpecificOption(path.c_str(), key, nullptr);
    const std::string text = value != nullptr ? value : "";
    state += std::to_string(text.size()) + ":" + text;
  }
  return SigningStateTag(state);
}

// The sorted names of the objects directly in network folder `folder` (ending in "/"), through
// GDAL's own listing call, which signs it as GDAL signs the folder's reads; false when it fails
// or the folder holds kMaxFolderEntries entries or more (no second page is asked for).
bool ListFolderThroughGdal(const std::string& folder, Names& names) {
  CPLStringList options;
  options.SetNameValue("MAXFILES", std::to_string(kMaxFolderEntries).c_str());
  const std::string dirName = folder.substr(0, folder.size() - 1);
  std::unique_ptr<VSIDIR, DirCloser> dir(VSIOpenDir(dirName.c_str(), 0, options.List()));
  if (!dir) return false;
  Names out;
  int entries = 0;
  while (entries < kMaxFolderEntries) {
    const VSIDIREntry* entry = VSIGetNextDirEntry(dir.get());
    if (entry == nullptr) break;
    ++entries;
    if (!(entry->bModeKnown && VSI_ISDIR(entry->nMode))) out.emplace_back(entry->pszName);
  }
  if (entries >= kMaxFolderEntries) return false;
  std::sort(out.begin(), out.end());
  names = std::move(out);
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

  // Whether a listing was made under `key` (the listing's address and the credentials' tag);
  // `listed` then tells whether it succeeded, and `names` holds its candidates.
  bool Kept(const std::string& key, bool& listed, Names& names) const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    auto found = kept_.find(key);
    if (found == kept_.end()) return false;
    listed = found->second.first;
    names = found->second.second;
    return true;
  }

  void Keep(const std::string& key, bool listed, const Names& names) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!kept_.emplace(key, std::make_pair(listed, names)).second) return;
    keptOrder_.push_back(key);
    if (keptOrder_.size() > kMaxKeptListings) {
      kept_.erase(keptOrder_.front());
      keptOrder_.pop_front();
    }
  }

  // Whether the credentials of `key` (a bucket's address and the credentials' tag) were refused
  // a listing of that bucket.
  bool Denied(const std::string& key) const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return denied_.count(key) != 0;
  }

  void Deny(const std::string& key) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (denied_.size() < kMaxKeptListings) denied_.insert(key);
  }

 private:
  mutable boost::mutex mutex_;
  std::map<std::string, Registrations> byFolder_;
  std::map<std::string, std::pair<bool, Names>> kept_;
  std::deque<std::string> keptOrder_;
  std::set<std::string> denied_;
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
  // GDAL's messages of the listing request (and of the look at GDAL's URL of the object) are kept
  // from the caller's error handler: the listing is only a shortcut, and when it fails the open
  // that follows meets (and reports) the same fault.
  QuietErrors quiet;
  if (objectPath.compare(0, std::strlen(kVsiS3Prefix), kVsiS3Prefix) != 0) {
    // Another file system GDAL lists: one listing of the folder, kept by the folder and the
    // signing state, answers for each of its objects.
    const ListedFileSystem* fs = ListedFileSystemOf(objectPath);
    if (fs == nullptr) return false;
    const std::string keptKey = folder + '\n' + SigningStateOf(*fs, objectPath);
    bool listed = false;
    Names folderNames;
    if (!Registry().Kept(keptKey, listed, folderNames)) {
      listed = ListFolderThroughGdal(folder, folderNames);
      Registry().Keep(keptKey, listed, folderNames);
    }
    if (listed) names = CandidatesIn(folderNames, name);
    return listed;
  }
  Signing signing;
  std::string bucketUrl, region;
  if (!SigningOf(objectPath, unsignedRequests, signing) ||
      !BucketAddress(objectPath, signing, bucketUrl, region)) {
    return false;
  }
  // Kept by the listing's address and the credentials: what one set of credentials listed is
  // never told to an open under another. A listing that failed is kept too (every later open
  // costs GDAL's own probing alone), and a bucket whose listing these credentials were refused
  // is not asked again for any of its objects: GDAL then asks for the usual side files.
  const std::string denialKey = bucketUrl + '\n' + signing.tag;
  if (Registry().Denied(denialKey)) {
    names = UsualCandidates(name);
    return true;
  }
  const std::string keptKey = objectPath + '\n' + denialKey;
  bool listed = false;
  if (Registry().Kept(keptKey, listed, names)) return listed;
  const ListingOutcome outcome = ListS3Candidates(objectPath, folder, name, bucketUrl, region, signing, names);
  if (outcome == ListingOutcome::kDenied) {
    Registry().Deny(denialKey);
    names = UsualCandidates(name);
    return true;
  }
  listed = outcome == ListingOutcome::kListed;
  Registry().Keep(keptKey, listed, names);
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

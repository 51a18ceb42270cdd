#include "inputs.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <gdal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "describe.h"
#include "gdallib/environment.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/networklisting.h"
#include "host/common.h"

namespace gdallibinfo {

const char* const kFolderMessage =
    "Input is a folder; give -r (--recursive) to describe the rasters under it.";
const char* const kListFailedMessage = "Could not list the folder or S3 prefix.";
const char* const kFolderUnreadableMessage = "Could not list the folder.";
const char* const kArchiveMessage =
    "Input is an archive; give -r (--recursive) to describe the rasters in it.";
const char* const kArchiveListFailedMessage = "Could not list the archive.";
const char* const kListReadMessage = "Could not read the list of inputs '";

Failure FailureOfError(const std::string& error) {
  if (error.empty()) return Failure::kNone;
  if (error == kListFailedMessage || error.compare(0, std::strlen(kListReadMessage), kListReadMessage) == 0) {
    return Failure::kRetry;
  }
  return Failure::kInput;
}

namespace {

namespace fs = std::filesystem;

// Whether a local folder that could not be listed for `error` stays so when the run is done
// again: it is not there, not a folder, or the user may not read it. Anything else (EIO, no
// memory, too many open files) may pass.
bool Lasting(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  switch (error.value()) {
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

const char* const kFileScheme = "file";
const char* const kS3Scheme = "s3";
const char* const kS3UriPrefix = "s3://";
const char* const kVsiS3Prefix = "/vsis3/";
const char* const kPublicQueryKey = "public";
const char* const kNoSignRequest = "AWS_NO_SIGN_REQUEST";
// A prefix listing goes to the network before the library is asked anything, so it gets the
// same kind of bound as the library's own requests unless the caller set one.
const char* const kHttpTimeoutKey = "GDAL_HTTP_TIMEOUT";
const char* const kListingTimeoutSeconds = "60";
const char* const kHttpRetryKey = "GDAL_HTTP_MAX_RETRY";
const char* const kListingRetries = "3";

// Archives GDAL reads into, by the ending of their name (any letter case), and the prefix
// that reads into each.
const char* const kVsiZip = "/vsizip/";
const char* const kVsiTar = "/vsitar/";
const struct {
  const char* ending;
  const char* prefix;
} kArchives[] = {{".zip", kVsiZip}, {".tar", kVsiTar}, {".tar.gz", kVsiTar}, {".tgz", kVsiTar}};

struct DirCloser {
  void operator()(VSIDIR* dir) const { VSICloseDir(dir); }
};

// The files under the GDAL folder `root` (no "/" at its end), as paths under it ("a.tif",
// "sub/b.tif"), through VSIOpenDir; false when it cannot be listed.
bool ListFiles(const std::string& root, std::vector<std::string>& keys) {
  std::unique_ptr<VSIDIR, DirCloser> dir(VSIOpenDir(root.c_str(), -1, nullptr));
  if (!dir) return false;
  while (const VSIDIREntry* entry = VSIGetNextDirEntry(dir.get())) {
    if (entry->bModeKnown && VSI_ISDIR(entry->nMode)) continue;
    keys.emplace_back(entry->pszName);
  }
  return true;
}

// Percent-encodes what an S3 key may hold that a URI path may not.
std::string EncodeKey(const std::string& key) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || std::string("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Orders keys as a depth-first walk with sorted entries would: component by component.
bool ComponentLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    const std::size_t ea = std::min(a.find('/', i), a.size());
    const std::size_t eb = std::min(b.find('/', j), b.size());
    const int c = a.compare(i, ea - i, b, j, eb - j);
    if (c != 0) return c < 0;
    if (ea == a.size() || eb == b.size()) return ea == a.size() && eb != b.size();
    i = ea + 1;
    j = eb + 1;
  }
}

// GDAL's reason why a prefix could not be listed, when the listing itself reported none (GDAL
// 3.6 lists quietly): what a look at the prefix reports, such as S3's "The specified bucket does
// not exist.", or "".
std::string ListingFailureReason(const std::string& listing) {
  VSIErrorReset();
  VSIStatBufL stat;
  if (VSIStatExL(listing.c_str(), &stat, VSI_STAT_NATURE_FLAG | VSI_STAT_SET_ERROR_FLAG) == 0) {
    return std::string();
  }
  const char* reason = VSIGetLastErrorMsg();
  std::string out = reason != nullptr ? reason : "";
  VSIErrorReset();
  return out;
}

std::string WithSlash(std::string text) {
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::string WithoutSlash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         std::equal(ending.begin(), ending.end(), text.end() - static_cast<long>(ending.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

// The GDAL prefix that reads into an archive of this name, or null.
const char* ArchivePrefix(const std::string& name) {
  for (const auto& archive : kArchives) {
    if (EndsWithIgnoringCase(name, archive.ending)) return archive.prefix;
  }
  return nullptr;
}

// Whether `text` is a GDAL path inside an archive ("/vsizip//data/tiles.zip/a.tif").
bool InsideArchive(const std::string& text) {
  return text.compare(0, std::strlen(kVsiZip), kVsiZip) == 0 ||
         text.compare(0, std::strlen(kVsiTar), kVsiTar) == 0;
}

// The GDAL path into the local file `path` when a scan walks it as an archive: its name says
// it is one and no raster driver takes it as it is (a Sentinel-2 .zip is one raster); else "".
std::string ArchiveRoot(const std::string& path) {
  const char* prefix = ArchivePrefix(path);
  if (prefix == nullptr) return "";
  // The drivers are registered first, whatever ran before: otherwise a run that has described
  // nothing yet finds no driver and walks a file that one takes whole (an SRTMHGT .hgt.zip).
  korlin::gdallib::Environment::Initialize();
  MessageCapture capture;  // what GDAL says while it looks is not the run's to show
  if (GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr) != nullptr) return "";
  return prefix + path;
}

}  // namespace

ThreadLocalItem::ThreadLocalItem(const char* key, const char* value, bool onlyIfUnset)
    : key_(key) {
  if (onlyIfUnset && CPLGetConfigOption(key, nullptr) != nullptr) return;
  const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
  if (old != nullptr) {
    old_ = old;
    hadOld_ = true;
  }
  CPLSetThreadLocalConfigOption(key, value);
  set_ = true;
}

ThreadLocalItem::~ThreadLocalItem() {
  if (set_) CPLSetThreadLocalConfigOption(key_, hadOld_ ? old_.c_str() : nullptr);
}

bool LooksLikeUri(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

namespace {

// `path` without its "." components and doubled separators. ".." stays: "link/.." is the
// folder above the link's target, which only the file system can tell.
fs::path WithoutDots(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) {
    if (part != "." && !part.empty()) out /= part;
  }
  return out;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  fs::path out(path);
  if (out.is_relative()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(out, ec);
    if (!ec) out = WithoutDots(absolute);
  }
  return out.string();
}

urilib::URI InputToUri(const std::string& input) {
  if (LooksLikeUri(input)) return urilib::URI(txt::widen(input));
  if (InsideArchive(input)) {
    // A GDAL path, not a file's: given to the library as the identifier it is.
    return korlin::gdallib::GridCoverageIdentifierGDAL::IdentifierURI(txt::widen(input));
  }
  return urilib::URI::fromFile(txt::widen(AbsolutePath(input)));
}

void Folder::Index() { ledger = std::make_unique<SideFileLedger>(names, gdalDir); }

std::string Folder::Input(std::size_t i) const {
  return base + (s3 ? EncodeKey(names[i]) : names[i]) + query;
}

// One level of the walk: entries of one local folder (files, sub-folders and archives,
// sorted), or the whole listing of an S3 prefix or an archive; `pos` is the next entry to give.
struct InputSource::Frame {
  struct Entry {
    std::shared_ptr<Folder> folder;  // a file: its folder and index
    int index = -1;
    std::string subfolder;           // a local sub-folder: its base
    std::string archive;             // an archive of a local folder: the GDAL path into it
    std::string archiveInput;        // and its path as the walk found it
    const char* error = kListFailedMessage;  // index -1: the listing failed,
    std::string failure;                     // and GDAL's reason
    std::string reason;                      // or the system's
    Failure kind = Failure::kRetry;          // and what kind of failure it is
  };
  std::vector<Entry> entries;
  std::size_t pos = 0;
};

InputSource::InputSource(std::vector<std::string> arguments, std::vector<std::string> lists,
                         bool recursive)
    : arguments_(std::move(arguments)), lists_(std::move(lists)), recursive_(recursive) {}

InputSource::~InputSource() = default;

bool InputSource::NextText(std::string& text) {
  if (nextArgument_ < arguments_.size()) {
    text = arguments_[nextArgument_++];
    return true;
  }
  for (;;) {
    if (list_ == nullptr) {
      if (nextList_ >= lists_.size()) return false;
      const std::string& name = lists_[nextList_++];
      if (name == "-") {
        list_ = &std::cin;
      } else {
        file_ = std::make_unique<std::ifstream>(name);
        list_ = file_.get();
      }
    }
    while (std::getline(*list_, text)) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); })) continue;
      return true;
    }
    // The end of the list, or a read error: an error must not pass for the end.
    const bool failed = list_->bad() || !list_->eof();
    list_ = nullptr;
    file_.reset();
    if (failed) throw std::runtime_error(kListReadMessage + lists_[nextList_ - 1] + "'");
  }
}

void InputSource::PushLocalFolder(const std::string& base) {
  auto frame = std::make_unique<Frame>();
  std::error_code ec;
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0) {
    const std::pair<unsigned long long, unsigned long long> id{st.st_dev, st.st_ino};
    // A folder met again (through a symbolic link, a loop among them) is walked once.
    if (std::find(visited_.begin(), visited_.end(), id) != visited_.end()) return;
    visited_.push_back(id);
  }
  struct Named {
    std::string name;
    bool dir;
    std::string archive;  // a file walked as an archive: the GDAL path into it
  };
  auto folder = std::make_shared<Folder>();
  folder->base = base;
  folder->gdalDir = WithSlash(WithoutDots(fs::absolute(fs::path(base) / "x", ec)).parent_path().string());
  std::vector<Named> entries;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    const fs::file_status status = it->status(typeEc);  // follows symbolic links
    if (fs::is_directory(status)) {
      entries.push_back({it->path().filename().string(), true, ""});
    } else if (fs::is_regular_file(status)) {
      const std::string name = it->path().filename().string();
      std::string archive = ArchiveRoot(folder->gdalDir + name);
      entries.push_back({name, !archive.empty(), archive});
    } else if (it->is_symlink(typeEc) && !fs::exists(status)) {
      // A link to nothing is a file that fails, not one that silently goes missing.
      entries.push_back({it->path().filename().string(), false, ""});
    } else {
      folder->others.push_back(it->path().filename().string());  // a socket, a pipe, a device
    }
  }
  if (ec) {
    if (Lasting(ec)) {
      PushFailure(base, kFolderUnreadableMessage, ec.message(), "", Failure::kInput);
    } else {
      PushFailure(base, kListFailedMessage, ec.message(), "", Failure::kRetry);
    }
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  for (const Named& e : entries) {
    (e.dir ? folder->others : folder->names).push_back(e.name);
  }
  folder->listed = true;
  folder->Index();
  int index = 0;
  for (const Named& e : entries) {
    Frame::Entry entry;
    if (!e.archive.empty()) {
      entry.archive = e.archive;
      entry.archiveInput = base + e.name;
    } else if (e.dir) {
      entry.subfolder = base + e.name + "/";
    } else {
      entry.folder = folder;
      entry.index = index++;
    }
    frame->entries.push_back(std::move(entry));
  }
  Push(std::move(frame));
}

void InputSource::PushS3Prefix(const std::string& text, const urilib::URI& uri) {
  const std::string bucket = txt::narrow(uri.getHost());
  std::string prefix = txt::narrow(uri.getPath());  // "/" or "/dir/"
  if (prefix.empty()) prefix = "/";                  // "s3://bucket": the whole bucket
  const std::size_t q = text.find('?');
  const std::string query = q == std::string::npos ? "" : text.substr(q);
  const bool isPublic = uri.hasQueryItem(txt::widen(std::string(kPublicQueryKey))) &&
                        uri.getQueryItemValue(txt::widen(std::string(kPublicQueryKey))) == L"true";
  const std::string gdalPrefix = kVsiS3Prefix + bucket + prefix;

  std::vector<std::string> keys;
  std::string detail;
  bool listed = false;
  {
    MessageCapture capture;
    std::unique_ptr<ThreadLocalItem> sign;
    if (isPublic) sign = std::make_unique<ThreadLocalItem>(kNoSignRequest, "YES");
    ThreadLocalItem timeout(kHttpTimeoutKey, kListingTimeoutSeconds, true);
    ThreadLocalItem retry(kHttpRetryKey, kListingRetries, true);
    listed = ListFiles(WithoutSlash(gdalPrefix), keys);
    detail = capture.Detail();
    if (!listed && detail.empty()) detail = ListingFailureReason(WithoutSlash(gdalPrefix));
  }
  if (!listed) {
    PushFailure(text, kListFailedMessage, "", detail, Failure::kRetry);  // the network: it may pass
    return;
  }
  PushListing(std::move(keys), [&](const std::string& sub) {
    auto folder = std::make_shared<Folder>();
    folder->s3 = true;
    folder->query = query;
    folder->noSign = isPublic;
    folder->base = kS3UriPrefix + bucket + EncodeKey(prefix + sub);
    folder->gdalDir = gdalPrefix + sub;
    return folder;
  });
}

void InputSource::PushFailure(const std::string& input, const char* error, const std::string& reason,
                              const std::string& detail, Failure failure) {
  auto frame = std::make_unique<Frame>();
  Frame::Entry failed;
  failed.folder = std::make_shared<Folder>();  // index -1: the listing itself failed
  failed.folder->base = input;
  failed.error = error;
  failed.failure = detail;
  failed.reason = reason;
  failed.kind = failure;
  frame->entries.push_back(std::move(failed));
  Push(std::move(frame));
}

void InputSource::PushListing(std::vector<std::string> keys,
                              const std::function<std::shared_ptr<Folder>(const std::string&)>& makeFolder) {
  auto frame = std::make_unique<Frame>();
  std::sort(keys.begin(), keys.end(), ComponentLess);
  std::map<std::string, std::shared_ptr<Folder>> folders;
  std::vector<std::shared_ptr<Folder>> order;
  for (const std::string& key : keys) {
    const std::size_t slash = key.rfind('/');
    const std::string sub = slash == std::string::npos ? "" : key.substr(0, slash + 1);
    std::shared_ptr<Folder>& folder = folders[sub];
    if (!folder) folder = makeFolder(sub);
    folder->names.push_back(key.substr(sub.size()));
    order.push_back(folder);
  }
  // [snippet register-listing]
  for (auto& [sub, folder] : folders) {
    folder->Index();
    // The names directly in the folder ("/vsis3/bucket/prefix/sub/"), as the listing gave them.
    if (folder->s3) folder->listing = korlin::gdallib::RegisterNetworkListing(folder->gdalDir, folder->names);
  }
  // [end snippet]
  std::map<Folder*, int> nextIndex;
  for (auto& folder : order) {
    Frame::Entry entry;
    entry.folder = folder;
    entry.index = nextIndex[folder.get()]++;
    frame->entries.push_back(std::move(entry));
  }
  Push(std::move(frame));
}

void InputSource::PushArchive(const std::string& root, const std::string& input) {
  std::vector<std::string> keys;
  std::string detail;
  bool listed = false;
  {
    MessageCapture capture;
    listed = ListFiles(root, keys);
    detail = capture.Detail();
    if (!listed && detail.empty()) detail = ListingFailureReason(root);
  }
  if (!listed) {
    PushFailure(input, kArchiveListFailedMessage, "", detail, Failure::kInput);  // a broken archive
    return;
  }
  // Its files are named as GDAL names them, so that each can be given back as an input.
  PushListing(std::move(keys), [&](const std::string& sub) {
    auto folder = std::make_shared<Folder>();
    folder->base = folder->gdalDir = root + "/" + sub;
    return folder;
  });
}

// An input text: a plain input, or (with --recursive) a folder or prefix pushed for the walk.
void InputSource::Expand(const std::string& text, Item& item, bool& produced) {
  produced = false;
  item = Item();
  item.input = text;
  std::string localPath, localFolder, archiveRoot;
  bool s3Prefix = false;
  urilib::URI uri;
  if (LooksLikeUri(text)) {
    try {
      uri = urilib::URI(txt::widen(text));
    } catch (...) {
      produced = true;  // the library gives the message
      return;
    }
    const std::string scheme = txt::narrow(uri.getScheme());
    if (scheme == kFileScheme) {
      localPath = txt::narrow(uri.getFilePath());
    } else if (scheme == kS3Scheme) {
      const std::string path = txt::narrow(uri.getPath());
      s3Prefix = path.empty() || path.back() == '/';
    }
  } else if (InsideArchive(text)) {
    // A folder inside an archive, as a scan names its files.
    VSIStatBufL st;
    MessageCapture capture;
    if (VSIStatL(WithoutSlash(text).c_str(), &st) == 0 && VSI_ISDIR(st.st_mode)) localFolder = text;
    if (!localFolder.empty()) archiveRoot = WithoutSlash(text);
  } else {
    localPath = text;
  }
  if (!localPath.empty()) {
    std::error_code ec;
    if (fs::is_directory(localPath, ec)) {
      localFolder = localPath;
    } else if (fs::is_regular_file(localPath, ec)) {
      archiveRoot = ArchiveRoot(AbsolutePath(localPath));
    }
  }
  if (localFolder.empty() && !s3Prefix && archiveRoot.empty()) {
    produced = true;
    return;
  }
  if (!recursive_) {
    item.error = localFolder.empty() && !s3Prefix ? kArchiveMessage : kFolderMessage;
    item.failure = Failure::kInput;
    produced = true;
    return;
  }
  if (s3Prefix) {
    PushS3Prefix(text, uri);
  } else if (!archiveRoot.empty()) {
    PushArchive(archiveRoot, text);
  } else {
    PushLocalFolder(WithSlash(localFolder));
  }
}

bool InputSource::AtMostOne() const {
  if (!lists_.empty() || arguments_.size() > 1) return false;
  if (arguments_.empty() || !recursive_) return true;
  const std::string& text = arguments_[0];
  if (LooksLikeUri(text) || InsideArchive(text)) return false;
  std::error_code ec;
  return fs::is_regular_file(text, ec) && ArchivePrefix(text) == nullptr;
}

std::size_t InputSource::Ahead(bool& complete) const {
  const std::size_t arguments = arguments_.size() - nextArgument_;
  complete = list_ == nullptr && nextList_ >= lists_.size() && (arguments == 0 || !recursive_) &&
             foldersAhead_ == 0;
  return arguments + filesAhead_;
}

void InputSource::Push(std::unique_ptr<Frame> frame) {
  for (const Frame::Entry& entry : frame->entries) ++(entry.folder ? filesAhead_ : foldersAhead_);
  stack_.push_back(std::move(frame));
}

bool InputSource::Next(Item& item) {
  for (;;) {
    while (!stack_.empty()) {
      Frame& frame = *stack_.back();
      if (frame.pos >= frame.entries.size()) {
        stack_.pop_back();
        continue;
      }
      Frame::Entry entry = std::move(frame.entries[frame.pos++]);
      --(entry.folder ? filesAhead_ : foldersAhead_);
      if (entry.folder) {
        item = Item();
        if (entry.index < 0) {  // the folder, prefix or archive could not be listed
          item.input = entry.folder->base;
          item.error = entry.error;
          item.detail = entry.failure;
          item.reason = entry.reason;
          item.failure = entry.kind;
          return true;
        }
        item.folder = entry.folder;
        item.index = entry.index;
        item.input = entry.folder->Input(static_cast<std::size_t>(entry.index));
        return true;
      }
      if (entry.archive.empty()) {
        PushLocalFolder(entry.subfolder);
      } else {
        PushArchive(entry.archive, entry.archiveInput);
      }
    }
    std::string text;
    if (!NextText(text)) return false;
    bool produced = false;
    Expand(text, item, produced);
    if (produced) return true;
  }
}

}  // namespace gdallibinfo

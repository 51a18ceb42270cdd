#include "inputs.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "describe.h"
#include "gdallib/networklisting.h"
#include "host/common.h"

namespace gdallibinfo {

const char* const kFolderMessage =
    "Input is a folder; give -r (--recursive) to describe the rasters under it.";
const char* const kListFailedMessage = "Could not list the folder or S3 prefix.";
const char* const kListReadMessage = "Could not read the list of inputs '";

namespace {

namespace fs = std::filesystem;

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

struct DirCloser {
  void operator()(VSIDIR* dir) const { VSICloseDir(dir); }
};

// The prefix of `name` that its side files begin with: up to and including its last dot, or
// the whole name and a dot.
std::string SidePrefix(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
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

urilib::URI InputToUri(const std::string& input) {
  if (LooksLikeUri(input)) return urilib::URI(txt::widen(input));
  fs::path path(input);
  if (path.is_relative()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (!ec) path = WithoutDots(absolute);
  }
  return urilib::URI::fromFile(txt::widen(path.string()));
}

void Folder::Index() {
  std::map<std::string, int> byPrefix;
  groups.clear();
  groupOf.assign(names.size(), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [it, added] = byPrefix.emplace(SidePrefix(names[i]), static_cast<int>(groups.size()));
    if (added) groups.emplace_back();
    groupOf[i] = it->second;
    groups[static_cast<std::size_t>(it->second)].members.push_back(static_cast<int>(i));
  }
  // By group: how many names (its own members among them) may be a side file of it.
  std::vector<std::size_t> claimants(groups.size(), 0);
  ownerGroups.assign(names.size(), {});
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
      auto it = byPrefix.find(name.substr(0, dot + 1));
      if (it == byPrefix.end()) continue;
      const Group& group = groups[static_cast<std::size_t>(it->second)];
      if (group.members.size() == 1 && group.members[0] == static_cast<int>(i)) continue;  // only itself
      ownerGroups[i].push_back(it->second);
      ++claimants[static_cast<std::size_t>(it->second)];
    }
  }
  mayOwn.assign(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int own = groupOf[i];
    const std::vector<int>& mine = ownerGroups[i];
    const std::size_t selfClaims = static_cast<std::size_t>(std::count(mine.begin(), mine.end(), own));
    // Another name may be its side file: one outside its group names the group, or its group
    // has other members (each of which names the group).
    mayOwn[i] = claimants[static_cast<std::size_t>(own)] > selfClaims ? 1 : 0;
  }
  started.assign(names.size(), 0);
  done.assign(names.size(), 0);
  claimed.assign(names.size(), 0);
}

void Folder::MarkDone(std::size_t i) {
  if (done[i]) return;
  done[i] = 1;
  ++groups[static_cast<std::size_t>(groupOf[i])].done;
}

bool Folder::OwnersDone(std::size_t i) const {
  for (int g : ownerGroups[i]) {
    const Group& group = groups[static_cast<std::size_t>(g)];
    const std::size_t self = (g == groupOf[i] && done[i]) ? 1 : 0;
    const std::size_t others = group.members.size() - (g == groupOf[i] ? 1 : 0);
    if (group.done - self < others) return false;
  }
  return true;
}

int Folder::StartNextOwner(std::size_t i) {
  for (int g : ownerGroups[i]) {
    Group& group = groups[static_cast<std::size_t>(g)];
    while (group.nextStart < group.members.size()) {
      const int m = group.members[group.nextStart];
      if (started[static_cast<std::size_t>(m)]) {
        ++group.nextStart;
        continue;
      }
      // `i` itself among them is started as well, ahead of its own turn: it may own side files
      // of the others (its group has other members), so it is described in any case.
      started[static_cast<std::size_t>(m)] = 1;
      ++group.nextStart;
      return m;
    }
  }
  return -1;
}

std::string Folder::Input(std::size_t i) const {
  return base + (s3 ? EncodeKey(names[i]) : names[i]) + query;
}

void Folder::Claim(std::size_t owner, const std::string& path, bool listsSources) {
  if (path.compare(0, gdalDir.size(), gdalDir) != 0) return;
  const std::string name = path.substr(gdalDir.size());
  if (name.find('/') != std::string::npos || name == names[owner]) return;
  const std::string prefix = listsSources ? names[owner] + "." : SidePrefix(names[owner]);
  if (name.compare(0, prefix.size(), prefix) != 0) return;
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it != names.end() && *it == name) claimed[static_cast<std::size_t>(it - names.begin())] = 1;
}

// One level of the walk: entries of one local folder (files and sub-folders, sorted), or the
// whole listing of an S3 prefix; `pos` is the next entry to give.
struct InputSource::Frame {
  struct Entry {
    std::shared_ptr<Folder> folder;  // a file: its folder and index
    int index = -1;
    std::string subfolder;           // a local sub-folder: its base
    std::string failure;             // index -1: GDAL's reason the listing failed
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
  };
  std::vector<Named> entries;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    const fs::file_status status = it->status(typeEc);  // follows symbolic links
    if (fs::is_directory(status)) {
      entries.push_back({it->path().filename().string(), true});
    } else if (fs::is_regular_file(status)) {
      entries.push_back({it->path().filename().string(), false});
    } else if (it->is_symlink(typeEc) && !fs::exists(status)) {
      // A link to nothing is a file that fails, not one that silently goes missing.
      entries.push_back({it->path().filename().string(), false});
    }
  }
  const std::error_code listing = ec;
  auto folder = std::make_shared<Folder>();
  folder->base = base;
  folder->gdalDir = WithSlash(WithoutDots(fs::absolute(fs::path(base) / "x", ec)).parent_path().string());
  if (listing) {
    Frame::Entry failed;
    failed.folder = folder;  // index -1: the folder itself failed
    failed.failure = listing.message();
    frame->entries.push_back(failed);
    Push(std::move(frame));
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  for (const Named& e : entries) {
    if (!e.dir) folder->names.push_back(e.name);
  }
  folder->Index();
  int index = 0;
  for (const Named& e : entries) {
    Frame::Entry entry;
    if (e.dir) {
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
    std::string listing = gdalPrefix;
    if (listing.size() > 1 && listing.back() == '/') listing.pop_back();
    std::unique_ptr<VSIDIR, DirCloser> dir(VSIOpenDir(listing.c_str(), -1, nullptr));
    if (dir) {
      listed = true;
      while (const VSIDIREntry* entry = VSIGetNextDirEntry(dir.get())) {
        if (entry->bModeKnown && VSI_ISDIR(entry->nMode)) continue;
        keys.emplace_back(entry->pszName);
      }
    }
    detail = capture.Detail();
    if (!listed && detail.empty()) detail = ListingFailureReason(listing);
  }
  auto frame = std::make_unique<Frame>();
  if (!listed) {
    auto folder = std::make_shared<Folder>();
    folder->base = text;
    folder->s3 = true;
    Frame::Entry failed;
    failed.folder = folder;
    frame->entries.push_back(failed);
    frame->entries.back().failure = detail;
    Push(std::move(frame));
    return;
  }
  std::sort(keys.begin(), keys.end(), ComponentLess);
  std::map<std::string, std::shared_ptr<Folder>> folders;
  std::vector<std::pair<std::shared_ptr<Folder>, std::string>> order;
  for (const std::string& key : keys) {
    const std::size_t slash = key.rfind('/');
    const std::string sub = slash == std::string::npos ? "" : key.substr(0, slash + 1);
    std::shared_ptr<Folder>& folder = folders[sub];
    if (!folder) {
      folder = std::make_shared<Folder>();
      folder->s3 = true;
      folder->query = query;
      folder->noSign = isPublic;
      folder->base = kS3UriPrefix + bucket + EncodeKey(prefix + sub);
      folder->gdalDir = gdalPrefix + sub;
    }
    folder->names.push_back(key.substr(sub.size()));
    order.emplace_back(folder, folder->names.back());
  }
  for (auto& [sub, folder] : folders) {
    folder->Index();
    folder->listing = korlin::gdallib::RegisterNetworkListing(folder->gdalDir, folder->names);
  }
  std::map<Folder*, int> nextIndex;
  for (auto& [folder, name] : order) {
    Frame::Entry entry;
    entry.folder = folder;
    entry.index = nextIndex[folder.get()]++;
    frame->entries.push_back(std::move(entry));
  }
  Push(std::move(frame));
}

// An input text: a plain input, or (with --recursive) a folder or prefix pushed for the walk.
void InputSource::Expand(const std::string& text, Item& item, bool& produced) {
  produced = false;
  item = Item();
  item.input = text;
  std::string localFolder;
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
      std::error_code ec;
      const std::string path = txt::narrow(uri.getFilePath());
      if (fs::is_directory(path, ec)) localFolder = path;
    } else if (scheme == kS3Scheme) {
      const std::string path = txt::narrow(uri.getPath());
      s3Prefix = path.empty() || path.back() == '/';
    }
  } else {
    std::error_code ec;
    if (fs::is_directory(text, ec)) localFolder = text;
  }
  if (localFolder.empty() && !s3Prefix) {
    produced = true;
    return;
  }
  if (!recursive_) {
    item.error = kFolderMessage;
    produced = true;
    return;
  }
  if (s3Prefix) {
    PushS3Prefix(text, uri);
  } else {
    PushLocalFolder(WithSlash(localFolder));
  }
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
        if (entry.index < 0) {  // the folder or prefix could not be listed
          item.input = entry.folder->base;
          item.error = kListFailedMessage;
          item.detail = entry.failure;
          return true;
        }
        item.folder = entry.folder;
        item.index = entry.index;
        item.input = entry.folder->Input(static_cast<std::size_t>(entry.index));
        return true;
      }
      PushLocalFolder(entry.subfolder);
    }
    std::string text;
    if (!NextText(text)) return false;
    bool produced = false;
    Expand(text, item, produced);
    if (produced) return true;
  }
}

}  // namespace gdallibinfo

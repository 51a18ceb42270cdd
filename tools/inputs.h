#pragma once
// The inputs of a run, in output order: the arguments, then each --files-from list read as it
// goes, with folder and S3-prefix inputs of a --recursive run expanded into the rasters under
// them (depth first, each folder's entries sorted by name).
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/uri.h"
#include "sidefiles.h"

namespace gdallibinfo {

extern const char* const kFolderMessage;       // a folder given without --recursive
extern const char* const kListFailedMessage;   // a folder or prefix that could not be listed (for now)
extern const char* const kFolderUnreadableMessage;  // a folder that cannot be listed (as it is)
extern const char* const kArchiveMessage;       // an archive given without --recursive
extern const char* const kArchiveListFailedMessage;  // an archive that could not be listed
extern const char* const kListReadMessage;     // a list of inputs that could not be read (prefix)

// What an input that fails before any describe means for the run.
enum class Failure {
  kNone,
  kInput,  // the input itself fails, as a run again would find it (a folder without -r, one the
           // user may not read or that is gone, a broken archive): exit 1
  kRetry,  // the run failed there and running it again may mend it (a network listing or its
           // time-out, an I/O error, a list of inputs that could not be read): exit 75; a
           // resumed run takes its line out and does it again
};

// The kind of failure of an input object's error as the output holds it: kRetry for the
// messages of kRetry failures, else kInput ("" is kNone). What a resumed run reads back.
Failure FailureOfError(const std::string& error);

// Sets a thread-local GDAL configuration item for the life of the object and then takes it
// back; with `onlyIfUnset`, only when the caller has not set the key.
class ThreadLocalItem {
 public:
  ThreadLocalItem(const char* key, const char* value, bool onlyIfUnset = false);
  ~ThreadLocalItem();
  ThreadLocalItem(const ThreadLocalItem&) = delete;
  ThreadLocalItem& operator=(const ThreadLocalItem&) = delete;

 private:
  const char* key_;
  std::string old_;
  bool hadOld_ = false;
  bool set_ = false;
};

// A text that starts with a scheme of two or more characters and a colon is a URI; anything
// else, "C:\data\a.tif" included, is a path.
bool LooksLikeUri(const std::string& text);
// A path made absolute (without "." components) when it is relative.
std::string AbsolutePath(const std::string& path);
// The URI the library is given for an input: a URI as it is, a GDAL path inside an archive
// ("/vsizip//d/tiles.zip/a.tif", "/vsitar/...") as the identifier URI of that GDAL name, any
// other path as an absolute file URI.
urilib::URI InputToUri(const std::string& input);

// One folder of a scan: its files (not its sub-folders), named for the output and for GDAL,
// and the ledger of which of them are side files of which.
struct Folder {
  std::string base;     // what the items' "input" texts begin with, ending in "/"
  std::string query;    // the S3 query the items carry ("?public=true"), or ""
  std::string gdalDir;  // the folder as GDAL names its files ("/abs/dir/", "/vsis3/b/p/")
  bool s3 = false;
  bool noSign = false;  // an S3 prefix given with ?public=true: unsigned requests
  std::vector<std::string> names;  // sorted
  // A local folder: the listing holds its every entry, these the ones not in names (its
  // sub-folders, archives and entries that are no file), which the library is told of too
  // (gdallib/listedfolder.h).
  bool listed = false;
  std::vector<std::string> others;
  std::unique_ptr<SideFileLedger> ledger;  // made by Index
  // An S3 folder's listing, registered with the library while the folder's files are
  // described, so that their describes find side files from it with no request of their own.
  boost::shared_ptr<void> listing;

  void Index();  // makes the ledger, once names and gdalDir are set
  std::string Input(std::size_t i) const;  // the "input" text of a file
  std::string GdalName(std::size_t i) const { return gdalDir + names[i]; }
};

struct Item {
  std::string input;
  std::shared_ptr<Folder> folder;  // set for a file found by a scan
  int index = -1;                  // its place in folder->names
  std::string error, detail;       // set for an input that fails before any describe
  std::string reason;              // and the system's reason, if any (detail: GDAL's)
  Failure failure = Failure::kNone;  // and what kind of failure that is
};

class InputSource {
 public:
  InputSource(std::vector<std::string> arguments, std::vector<std::string> lists, bool recursive);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // The next input, false after the last. Runs on one thread only (it may read a list or
  // list a folder or a prefix on the way).
  bool Next(Item& item);
  // Whether the run has one input at most: one argument and no list, which a --recursive run
  // does not expand (no folder, prefix or archive).
  bool AtMostOne() const;
  // How many inputs are known to come after those given so far; `complete` tells whether
  // that is all of them (no list left to read, no folder left to list).
  std::size_t Ahead(bool& complete) const;

 private:
  struct Frame;
  bool NextText(std::string& text);
  void Expand(const std::string& text, Item& item, bool& produced);
  void PushLocalFolder(const std::string& base);
  void PushS3Prefix(const std::string& text, const urilib::URI& uri);
  // The files under `root`, a GDAL path into an archive or a folder inside one; `input` names
  // the archive when it cannot be listed.
  void PushArchive(const std::string& root, const std::string& input);
  // The files of a listing (paths under its root, "sub/name"), in walk order, each folder of
  // them made by `makeFolder` from its sub-path ("" or "sub/").
  void PushListing(std::vector<std::string> keys,
                   const std::function<std::shared_ptr<Folder>(const std::string&)>& makeFolder);
  // An input that stands for a listing that failed.
  // `reason`: the system's reason (a local folder), `detail`: GDAL's (an S3 prefix, an archive).
  void PushFailure(const std::string& input, const char* error, const std::string& reason,
                   const std::string& detail, Failure failure);
  void Push(std::unique_ptr<Frame> frame);

  std::vector<std::string> arguments_;
  std::vector<std::string> lists_;
  bool recursive_;
  std::size_t nextArgument_ = 0;
  std::size_t nextList_ = 0;
  std::unique_ptr<std::ifstream> file_;
  std::istream* list_ = nullptr;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::size_t filesAhead_ = 0;    // entries of the frames still to give: files
  std::size_t foldersAhead_ = 0;  // and sub-folders still to list
  std::vector<std::pair<unsigned long long, unsigned long long>> visited_;  // (device, inode)
};

}  // namespace gdallibinfo

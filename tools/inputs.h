#pragma once
// The inputs of a run, in output order: the arguments, then each --files-from list read as it
// goes, with folder and S3-prefix inputs of a --recursive run expanded into the rasters under
// them (depth first, each folder's entries sorted by name).
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/uri.h"

namespace gdallibinfo {

extern const char* const kFolderMessage;       // a folder given without --recursive
extern const char* const kListFailedMessage;   // a folder or prefix that could not be listed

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
// The URI the library is given for an input: a URI as it is, a path as an absolute file URI.
urilib::URI InputToUri(const std::string& input);

// One folder of a scan: its files (not its sub-folders) and which of them may be side files of
// which. A file X may be a side file of a raster R of the same folder when X begins with R's
// name up to and including its last dot ("a.tif" -> "a.": a.tif.aux.xml, a.tif.msk, a.tfw); it
// is one when R, once described, lists X among its files. A VRT lists its sources too, which
// are rasters of their own: its side files are only those that begin with its whole name and a
// dot ("a.vrt.aux.xml", "a.vrt.ovr").
struct Folder {
  std::string base;     // what the items' "input" texts begin with, ending in "/"
  std::string query;    // the S3 query the items carry ("?public=true"), or ""
  std::string gdalDir;  // the folder as GDAL names its files ("/abs/dir/", "/vsis3/b/p/")
  bool s3 = false;
  bool noSign = false;  // an S3 prefix given with ?public=true: unsigned requests
  std::vector<std::string> names;  // sorted
  // An S3 folder's listing, registered with the library while the folder's files are
  // described, so that their describes find side files from it with no request of their own.
  boost::shared_ptr<void> listing;

  // The names that share one side-file prefix ("a." for a.tif, a.vrt, a.tfw): together they
  // are the possible owners of every name that begins with that prefix. Kept per group, not
  // per name, so that a folder of names with one common stem stays linear in size.
  struct Group {
    std::vector<int> members;   // ascending
    std::size_t nextStart = 0;  // members before it are all started (scheduler, under its lock)
    std::size_t done = 0;       // members done (scheduler, under its lock)
  };
  std::vector<Group> groups;
  std::vector<int> groupOf;                   // by name: the group of its own prefix
  std::vector<std::vector<int>> ownerGroups;  // by name: the groups it may be a side file of
  std::vector<unsigned char> mayOwn;          // by name: another name may be its side file

  // Filled in by the scheduler, under its lock.
  std::vector<unsigned char> started, done, claimed;

  void Index();  // computes the groups and sizes the state vectors, once names are set
  std::string Input(std::size_t i) const;  // the "input" text of a file
  std::string GdalName(std::size_t i) const { return gdalDir + names[i]; }
  // Marks file `i` described (once).
  void MarkDone(std::size_t i);
  // Whether every possible owner of file `i` other than itself is described.
  bool OwnersDone(std::size_t i) const;
  // A possible owner of file `i` not started yet (`i` itself when its group has others), or
  // -1; marks it started.
  int StartNextOwner(std::size_t i);
  // Marks as claimed the names of this folder that file `path` of raster `owner` names;
  // `listsSources`: the owner is a VRT, whose side files begin with its whole name.
  void Claim(std::size_t owner, const std::string& path, bool listsSources);
};

struct Item {
  std::string input;
  std::shared_ptr<Folder> folder;  // set for a file found by a scan
  int index = -1;                  // its place in folder->names
  std::string error, detail;       // set for an input that fails before any describe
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
  // How many inputs are known to come after those given so far; `complete` tells whether
  // that is all of them (no list left to read, no folder left to list).
  std::size_t Ahead(bool& complete) const;

 private:
  struct Frame;
  bool NextText(std::string& text);
  void Expand(const std::string& text, Item& item, bool& produced);
  void PushLocalFolder(const std::string& base);
  void PushS3Prefix(const std::string& text, const urilib::URI& uri);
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

#pragma once
// The GDAL settings of one dataset, and the one scope that puts them in force.
//
// The settings are decided once, when the dataset is opened (OpenInTwoStages gives them), and
// kept with the dataset by the enumeration and the wrapper: every later read of it (file list,
// georeferencing, metadata, bands, the host's pixel reads under the wrapper's lock handle) runs
// under the same value.
//
// Resolve decides them from the identifier, the coverage's configuration items and what the
// host sets, and asks no file system and no network. Two defaults rest on what only the open
// finds out, and Resolve leaves them to it (Pending*): whether a local file's folder is small
// (folderlisting.h), and which names exist beside a network object (networklisting.h). The open
// finds them out (SettingsForOpen, twostageopen.h) and hands them over (DecideFolderListing,
// TakeSideFiles) before anything is opened.
//
// They are the coverage's configuration items that the allow-list applies (configitems.h), and
// below them the library's own defaults: no folder listing on open (side files are probed one
// by one instead, so the cost of a file does not grow with its folder or S3 prefix), except for
// a local file in a small folder, whose folder GDAL lists with a bound (folderlisting.h), and
// bounded network waits. For a network object whose side-file candidates are known (networklisting.h)
// one more setting, CPL_VSIL_CURL_ALLOWED_EXTENSIONS with the object's and their names, makes
// GDAL ask for those alone; it is left out where an applied item or the host sets that key or
// GDAL_DISABLE_READDIR_ON_OPEN. Precedence, per key:
//   - an applied item wins over a default and over the host's own value, except that a
//     time-out, retry or first-read item is applied only where it lowers the bound in force
//     (the host's value, else the default), so it never lifts a wait;
//   - a value the host sets itself (a thread-local or process-wide GDAL option, or an
//     environment variable) wins over a default: a default is only applied where GDAL would
//     otherwise fall back to its own built-in value;
//   - an item named twice: the last one applied.
//
// Every key in force carries its source (SettingSource): a default, an item, the host (its own
// value, which the library leaves as it is), a listing of the object's folder, or a rule of the
// library that limits what a dataset may reach. Trace() lists them in one line, which the open
// gives to CPLDebug.
//
// SettingsInForce sets them as thread-local options of the calling thread and gives every key
// back exactly the thread-local value it had (none, the host's own, or an enclosing scope's).
// A key whose thread-local value already equals the value to set is neither set nor given
// back, so nested scopes of one dataset change nothing (when a thread-local AWS_* option
// changes, GDAL drops what it has cached of network objects, such as objects not found).
//
// GDAL's own helper threads see no thread-local option of the opening thread: the netCDF
// driver's userfaultfd helper reads a network object on a thread of its own during the open.
// For that the settings of an object of /vsis3/ that the netCDF driver takes (the defaults the
// host does not set and the applied items: with its folder listing on, the helper would list
// the object's folder, which no object option reaches, and ask for credentials there) are also
// path-specific options of exactly that object (ObjectOptions), for the length of the open
// only: GDAL matches path-specific options by prefix, so while they are set they would also
// reach an object whose name extends this one; they hold allowed items (configitems.h) and the
// library's defaults, never a host's setting.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdallib/internal/originrule.h"

namespace korlin {
namespace gdallib {

// KEY, VALUE pairs; keys in upper case.
using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// The library's defaults, in the order they are applied.
const SettingPairs& DefaultDatasetSettings();

// The path of the object of /vsis3/ that a GDAL identifier opens, such as "/vsis3/bucket/key"
// for "/vsis3/bucket/key", NETCDF:"/vsis3/bucket/key.nc":var or GTIFF_DIR:2:/vsis3/b/key, or
// empty text for anything else, for a bucket without a key and for a path ending in "/".
std::string S3ObjectPath(const std::string& gdalIdentifier);

// The path of the object on a network file system that a GDAL identifier names, such as
// "/vsis3/bucket/key" for "/vsis3/bucket/key" or NETCDF:"/vsis3/bucket/key.nc":var, or empty
// text for a local file, an in-memory file or any other identifier.
std::string NetworkObjectPath(const std::string& gdalIdentifier);

// Where a setting in force comes from.
enum class SettingSource {
  kDefault,  // the library's default (DefaultDatasetSettings, or the small-folder listing)
  kItem,     // a configuration item of the coverage, applied (configitems.h)
  kHost,     // the host's own value: the library sets nothing for the key
  kListing,  // the names beside a network object, from a listing of its folder
  kRule,     // a rule of the library on what the dataset may reach
};

// The source's name in Trace(): "default", "item", "host", "listing", "rule".
const char* SettingSourceName(SettingSource source);

// The settings of one dataset: decided once, then a value held with the dataset.
class DatasetSettings {
 public:
  // No settings: a scope of them changes nothing.
  DatasetSettings() = default;
  // Decides the settings of the GDAL identifier `name` (UTF-8) opened with `configItems`,
  // against what the host sets on this thread and process now. Asks no file system and no
  // network: what rests on them is left pending for the open (see above).
  static DatasetSettings Resolve(const std::string& name,
                                 const std::vector<std::wstring>& configItems);

  // Every setting the library sets, in the order set: the defaults applied, the applied
  // items, then the names GDAL may ask for beside a network object.
  const SettingPairs& Pairs() const { return pairs_; }
  // The source of Pairs()[index].
  SettingSource SourceOf(std::size_t index) const { return sources_[index]; }
  // Sets `key` to `value` from `source`: in place when the library sets the key already, else
  // after the others. For a key the host sets, its value gives way to the one set here.
  void Put(const std::string& key, const std::string& value, SettingSource source);

  // The identifier the settings were decided for.
  const std::string& Name() const { return name_; }
  // Every key in force with its value and source, the host's own values among them, and the
  // keys of items not applied, and for a network dataset the origin its names may reach
  // (originrule.h), as one line: "KEY=VALUE (item), ...; not applied: KEY, ...; origin: s3:b".
  // Values of keys that may hold a secret are left out.
  std::string Trace() const;
  // Whether GDAL's debug output was asked for (CPL_DEBUG set) when the settings were decided,
  // so that an open builds its trace only then.
  bool Debugging() const { return debugging_; }

  // Whether the folder listing default waits on the size of the local file's folder: it is
  // YES until DecideFolderListing says the folder is small.
  bool PendingFolderListing() const { return pendingFolder_; }
  // Gives the folder listing default its value: NO, bounded, for a file in a small local
  // folder (`smallLocalFolder`), YES otherwise. Nothing once decided.
  void DecideFolderListing(bool smallLocalFolder);
  // The network object whose side-file candidates the settings wait on, or empty text; whether
  // its requests are unsigned (its listing request is then unsigned too; else it is signed as
  // GDAL signs the object's own requests, networklisting.h).
  const std::string& PendingSideFiles() const { return pendingSideFiles_; }
  bool SideFilesUnsigned() const { return sideFilesUnsigned_; }
  // Tells GDAL the names beside the object (its side-file candidates, the object's own name
  // first), or nothing when they cannot be told (networklisting.h); ends the wait either way.
  void TakeSideFiles(const std::vector<std::string>& names);
  // Drops what a listing told (TakeSideFiles), for the reads after the open of a dataset that
  // opens further names of its own when read (a VRT's sources beside it): GDAL would be kept
  // from asking for them. Not while a scope of these settings is in force.
  void ForgetListing();

  // The object of /vsis3/ and the settings set as its path-specific options during the open
  // (both empty when there are none): all of Pairs().
  const std::string& ObjectPath() const { return objectPath_; }
  const SettingPairs& ObjectPairs() const;

  // Whether the dataset is read over the network (an object of one of GDAL's network file
  // systems, also inside a sub-dataset name or an archive path).
  bool Network() const { return network_; }
  // What the names the dataset holds may reach (originrule.h); a local dataset's rule for
  // settings not resolved from a name.
  const Origin& OriginRule() const { return origin_; }

  // Whether the open reached its second stage (the thread-unsafe drivers, under the lock).
  bool SecondStage() const { return secondStage_; }
  void MarkSecondStage() { secondStage_ = true; }

 private:
  std::string name_;
  SettingPairs pairs_;
  std::vector<SettingSource> sources_;  // one per pair
  SettingPairs host_;                   // keys in force by the host's own value
  std::vector<std::string> notApplied_; // keys of items not applied
  bool pendingFolder_ = false;
  bool folderLimit_ = false;            // the small-folder listing also sets its bound
  std::string pendingSideFiles_;
  bool sideFilesUnsigned_ = false;
  std::string objectPath_;
  bool network_ = false;
  bool debugging_ = false;
  bool secondStage_ = false;
  Origin origin_;
};

// Puts settings in force on the calling thread for the life of the scope (see above). Created
// and destroyed on the same thread; the settings (or pairs) it is given must outlive it. Asks
// GDAL nothing process-wide and copies no key, so it is cheap enough to wrap every read of an
// open dataset.
class SettingsInForce {
 public:
  explicit SettingsInForce(const DatasetSettings& settings);
  explicit SettingsInForce(const SettingPairs& pairs);
  ~SettingsInForce();
  SettingsInForce(const SettingsInForce&) = delete;
  SettingsInForce& operator=(const SettingsInForce&) = delete;

  // The keys this scope changed (and gives back), in order.
  std::vector<std::string> KeysChanged() const;

 private:
  struct Previous {
    std::size_t index = 0;  // of the setting in pairs_
    bool had = false;       // whether the key had a thread-local value before
    std::string value;
  };
  void Apply();
  void GiveBack() noexcept;

  const SettingPairs* pairs_;
  std::vector<Previous> changed_;
  std::optional<OriginInForce> origin_;  // the dataset's rule, for settings of a dataset
};

// Sets the object options of `settings` (ObjectPath, ObjectPairs) as path-specific options of
// that object for the life of this value, on every thread; nothing for settings without them.
// Of two live values for one object, the newer's values are in force.
class ObjectOptions {
 public:
  explicit ObjectOptions(const DatasetSettings& settings);
  ~ObjectOptions();
  ObjectOptions(const ObjectOptions&) = delete;
  ObjectOptions& operator=(const ObjectOptions&) = delete;

 private:
  std::string path_;  // empty when nothing was set
  std::size_t registration_ = 0;
};

}  // namespace gdallib
}  // namespace korlin

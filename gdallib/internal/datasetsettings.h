#pragma once
// The GDAL settings of one dataset, and the one scope that puts them in force.
//
// The settings are resolved once, when the dataset is opened (OpenInTwoStages returns them),
// and kept with the dataset by the enumeration and the wrapper: every later read of it (file
// list, georeferencing, metadata, bands, the host's pixel reads under the wrapper's lock handle)
// runs under the same value.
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
//     time-out or retry item is applied only where it shortens the bound in force (the host's
//     value, else the default), so it never lifts a wait;
//   - a value the host sets itself (a thread-local or process-wide GDAL option, or an
//     environment variable) wins over a default: a default is only applied where GDAL would
//     otherwise fall back to its own built-in value;
//   - an item named twice: the last one applied.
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

// The settings of one dataset: resolved once, then a value held with the dataset.
class DatasetSettings {
 public:
  // No settings: a scope of them changes nothing.
  DatasetSettings() = default;
  // Resolves the settings of the GDAL identifier `name` (UTF-8) opened with `configItems`,
  // against what the host sets on this thread and process now.
  static DatasetSettings Resolve(const std::string& name,
                                 const std::vector<std::wstring>& configItems);

  // Every setting, in the order set: the defaults applied, the applied items, then the names
  // GDAL may ask for beside a network object.
  const SettingPairs& Pairs() const { return pairs_; }
  // The object of /vsis3/ and the applied items set as its path-specific options during the
  // open (both empty when there are none).
  const std::string& ObjectPath() const { return objectPath_; }
  const SettingPairs& ObjectPairs() const { return objectPairs_; }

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
  SettingPairs pairs_;
  std::string objectPath_;
  SettingPairs objectPairs_;
  bool network_ = false;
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

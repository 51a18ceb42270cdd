#pragma once
// The GDAL settings in force for everything the library does with one dataset: its opens, and
// the reads of the open dataset afterwards (file list, georeferencing, metadata, bands).
//
// They are the coverage's configuration items, and below them the library's own defaults:
// no folder listing on open (side files are probed one by one instead, so the cost of a file
// does not grow with its folder or S3 prefix) and bounded network waits. An item that names a
// default's key wins over the default, and so does a value the host has set itself (as a GDAL
// option or in the environment): a default is only applied where GDAL would otherwise fall
// back to its own built-in value.
//
// Thread-local options reach only the calling thread. For a dataset on one of GDAL's network
// file systems (/vsis3/ and the like) the same settings are also set as path-specific options
// of that object while a dataset of it is open, so that they reach GDAL's own helper threads
// that read the object and the host's later pixel reads, and never any other object.
#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "gdallib/export.h"
#include "gdallib/identifieruri.h"

namespace korlin {
namespace gdallib {

// The library's defaults as KEY, VALUE pairs, in the order they are applied.
GDALLIB_API const std::vector<std::pair<std::string, std::string>>& DefaultDatasetSettings();

// The path of the object on a network file system that a GDAL identifier names, such as
// "/vsis3/bucket/key" for "/vsis3/bucket/key" or NETCDF:"/vsis3/bucket/key.nc":var, or empty
// text for a local file, an in-memory file or any other identifier.
GDALLIB_API std::string NetworkObjectPath(const std::string& gdalIdentifier);

// The settings as KEY, VALUE pairs: the defaults that no item names and that the host does not
// set, then the items that ConfigurationScope applies (exactly one "=", no NUL, key not
// refused), in order.
using SettingPairs = std::vector<std::pair<std::string, std::string>>;
GDALLIB_API SettingPairs ResolveSettings(const std::vector<std::wstring>& configItems);

// For a network object that `gdalIdentifier` names, the setting that lets GDAL ask for only the
// object and its side-file candidates (see networklisting.h): kAllowedNamesKey with their names,
// when the candidates are known (a registered listing of its folder, or one listing request of
// the object's name prefix for an S3 object read unsigned) and where GDAL's folder listing is
// off by the library's default (neither an item nor the host sets GDAL_DISABLE_READDIR_ON_OPEN
// or the allowed names). Empty otherwise, and always for local files. Resolved against what the
// host sets: call it outside the library's own scopes.
GDALLIB_API SettingPairs SideFileSettings(const std::string& gdalIdentifier,
                                          const std::vector<std::wstring>& configItems);

// The settings of a dataset's reads after its open: ResolveSettings, then SideFileSettings.
GDALLIB_API SettingPairs ResolveDatasetSettings(const std::wstring& gdalIdentifier,
                                                const std::vector<std::wstring>& configItems);

// Puts resolved settings in force as thread-local options on the calling thread for the life of
// the scope, and gives each key back the thread-local value it had before (none, or that of an
// enclosing scope, so that scopes may nest). Asks GDAL nothing process-wide, so it is cheap
// enough to wrap every read of an open dataset.
class GDALLIB_API ThreadLocalSettings {
 public:
  explicit ThreadLocalSettings(const SettingPairs& settings);
  ~ThreadLocalSettings();
  ThreadLocalSettings(const ThreadLocalSettings&) = delete;
  ThreadLocalSettings& operator=(const ThreadLocalSettings&) = delete;

 private:
  const SettingPairs& settings_;
  // Per setting, in order: whether the key had a thread-local value, and that value.
  std::vector<std::pair<bool, std::string>> previous_;
};

// Puts a dataset's settings in force as thread-local options on the calling thread for the
// life of the scope: the defaults that neither an item nor the host sets, then the items
// (through ConfigurationScope). Withdraw() (or the destructor) removes exactly what was set.
class GDALLIB_API SettingsScope {
 public:
  explicit SettingsScope(const std::vector<std::wstring>& configItems);
  ~SettingsScope();
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

  void Withdraw();
  // The narrow keys of the defaults applied, in order; empty after Withdraw().
  const std::vector<std::string>& DefaultKeysSet() const { return defaultsSet_; }

 private:
  std::vector<std::string> defaultsSet_;
  ConfigurationScope items_;
};

// Sets the settings (defaults the host does not set, then the items) as path-specific options
// of the network object `objectPath` and keeps them there until the last copy of the returned
// token goes. Datasets of the same object share the options; where two of them carry different
// values for a key, the one registered last is in force while it lives. Gives a null token
// (and sets nothing) for an empty path.
GDALLIB_API boost::shared_ptr<void> RegisterPathSettings(
    const std::string& objectPath, const std::vector<std::wstring>& configItems);

}  // namespace gdallib
}  // namespace korlin

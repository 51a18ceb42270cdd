#pragma once
// Which configuration items of identifier URIs the library applies. Identifier URIs, and the
// proxy files and S3 URIs they are made from, may come from outside the process (catalogues,
// shared links, folders others write), so an item may choose how its own dataset is read and
// nothing else: its key must be on an allow-list and its value must pass the key's check (see
// the table in configitems.cpp). A host that trusts its URIs widens the list for its process
// (Environment::AllowConfigurationKey). Items that are not applied still travel unchanged in
// the identifier URIs the library builds.
#include <string>
#include <utility>
#include <vector>


namespace korlin {
namespace gdallib {

// A configuration item split into its key and value, narrow: exactly one "=", no NUL in key or
// value. Gives false for any other item.
bool SplitConfigItem(const std::wstring& item, std::string& key, std::string& value);

// Whether an item KEY=VALUE is applied. `boundInForce` is the value the key has without the
// item (the host's own value, else the library's default; null for neither): the time-out,
// retry and first-read options are applied only where they lower that bound. Keys compare without regard to
// case; a key the host has allowed (AllowConfigurationKeyForProcess) is applied with any value.
bool IsAppliedConfigItem(const std::string& key, const std::string& value,
                                     const char* boundInForce);

// Whether the key's item is checked against the bound in force (the time-out, retry and
// first-read options), so that a caller looks the bound up only for those.
bool IsBoundedConfigKey(const std::string& key);

// The key in the form GDAL keeps option names in: upper case.
std::string CanonicalConfigKey(const std::string& key);

// Adds a key to the process's allow-list (Environment::AllowConfigurationKey's work).
// Thread-safe; the list only grows.
void AllowConfigurationKeyForProcess(const std::string& key);

}  // namespace gdallib
}  // namespace korlin

// Configuration item lists: resolving them into a dataset's settings and putting those in force
// as thread-local GDAL options. Invariants: while the scope lives, every setting has its value
// on this thread and no key off the allow-list (nor one of the defaults) is among them; once
// the scope has ended, every key named by an item has exactly the thread-local value it had
// before (some keys are given one first), and a process-wide option is untouched.
#include <cpl_conv.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "gdallib/internal/configitems.h"
#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifieruri.h"
#include "host/common.h"

namespace {

namespace gl = korlin::gdallib;

// Keys named by the items, as GDAL sees them (up to the first NUL), when they are plain names
// (GDAL compares names without regard to case and also matches "NAME:..." entries).
std::vector<std::string> NamedPlainKeys(const std::vector<std::wstring>& items) {
  std::vector<std::string> keys;
  for (const std::wstring& item : items) {
    const std::string key = txt::narrow(gl::SplitAtEquals(item).front()).c_str();
    bool plain = !key.empty();
    for (unsigned char c : key) plain = plain && (std::isalnum(c) || c == '_');
    if (plain) keys.push_back(key);
  }
  return keys;
}

bool IsDefaultKey(const std::string& key) {
  for (const auto& d : gl::DefaultDatasetSettings()) {
    if (d.first == key) return true;
  }
  return false;
}

constexpr char kGlobalKey[] = "GDALLIB_FUZZ_GLOBAL";
constexpr char kGlobalValue[] = "process-wide";
const char* const kNeverApplied[] = {"CPL_LOG", "CPL_DEBUG", "GDAL_DRIVER_PATH",
                                     "OGR_SQLITE_LOAD_EXTENSIONS", "GDAL_HTTP_HEADER_FILE",
                                     "AWS_S3_ENDPOINT", "GDAL_HTTP_PROXY", kGlobalKey};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool globalSet = (CPLSetConfigOption(kGlobalKey, kGlobalValue), true);
  (void)globalSet;

  // One item per line; the last one again with the process-wide key in front.
  std::vector<std::wstring> items = fuzzsupport::SplitAt(fuzzsupport::WideFromBytes(data, size), L'\n');
  if (!items.empty() && !items.back().empty()) items.push_back(L"GDALLIB_FUZZ_GLOBAL=" + items.back());

  // Every other named key gets a thread-local value of its own first, as a host's would be.
  const std::vector<std::string> keys = NamedPlainKeys(items);
  std::vector<std::string> before;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i % 2 == 0) CPLSetThreadLocalConfigOption(keys[i].c_str(), "host");
  }
  for (const std::string& key : keys) {
    const char* v = CPLGetThreadLocalConfigOption(key.c_str(), nullptr);
    before.push_back(v != nullptr ? v : "(none)");
  }

  {
    const gl::DatasetSettings settings = gl::DatasetSettings::Resolve("/d/x.tif", items);
    const gl::SettingsInForce scope(settings);
    for (const auto& s : settings.Pairs()) {
      const char* value = CPLGetThreadLocalConfigOption(s.first.c_str(), nullptr);
      FUZZ_CHECK(value != nullptr && s.second == value);
      FUZZ_CHECK(IsDefaultKey(s.first) || gl::IsBoundedConfigKey(s.first) ||
                 gl::IsAppliedConfigItem(s.first, s.second, nullptr));
      for (const char* never : kNeverApplied) FUZZ_CHECK(s.first != never);
    }
  }

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char* v = CPLGetThreadLocalConfigOption(keys[i].c_str(), nullptr);
    FUZZ_CHECK(before[i] == (v != nullptr ? v : "(none)"));
  }
  for (const std::string& key : keys) CPLSetThreadLocalConfigOption(key.c_str(), nullptr);
  const char* global = CPLGetConfigOption(kGlobalKey, nullptr);
  FUZZ_CHECK(global != nullptr && std::strcmp(global, kGlobalValue) == 0);
  return 0;
}

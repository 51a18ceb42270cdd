// Configuration item lists: applying them as thread-local GDAL options and withdrawing them.
// Invariants: while the scope lives, every plainly named key that was applied has the value of
// its last item; once the scope has ended, no key named by any item has a thread-local value on
// this thread, and a process-wide option of the same name is untouched.
#include <cpl_conv.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "gdallib/identifieruri.h"
#include "host/common.h"

namespace {

namespace gl = korlin::gdallib;

// GDAL compares option names without regard to case and also matches "NAME:..." entries, so
// the expected values are modelled only for names of letters, digits and "_".
bool PlainKey(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keys named by the items, as GDAL sees them (up to the first NUL).
std::vector<std::string> NamedKeys(const std::vector<std::wstring>& items) {
  std::vector<std::string> keys;
  for (const std::wstring& item : items) {
    const std::string narrow = txt::narrow(gl::SplitAtEquals(item).front());
    keys.emplace_back(narrow.c_str());
  }
  return keys;
}

constexpr char kGlobalKey[] = "GDALLIB_FUZZ_GLOBAL";
constexpr char kGlobalValue[] = "process-wide";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool globalSet = (CPLSetConfigOption(kGlobalKey, kGlobalValue), true);
  (void)globalSet;

  // One item per line; the second half of the items again with the process-wide key in front,
  // so that a thread-local value shadows a process-wide one.
  std::vector<std::wstring> items = fuzzsupport::SplitAt(fuzzsupport::WideFromBytes(data, size), L'\n');
  if (!items.empty() && !items.back().empty()) items.push_back(L"GDALLIB_FUZZ_GLOBAL=" + items.back());

  std::map<std::string, std::string> expected;  // upper-case key -> last value
  bool modelled = true;
  for (const std::wstring& item : items) {
    const std::vector<std::wstring> parts = gl::SplitAtEquals(item);
    if (parts.size() != 2) continue;
    const std::string key = txt::narrow(parts[0]);
    const std::string value = txt::narrow(parts[1]);
    // An item with a NUL in its key or value is never applied (GDAL would see it cut short).
    if (value.find('\0') != std::string::npos) continue;
    if (!PlainKey(key)) {
      modelled = false;  // an irregular name may alias a plain one in GDAL's list
      continue;
    }
    if (gl::IsRefusedConfigKey(key)) continue;
    expected[Upper(key)] = value;
  }

  {
    gl::ConfigurationScope scope(items);
    if (modelled) {
      for (const auto& kv : expected) {
        const char* value = CPLGetThreadLocalConfigOption(kv.first.c_str(), nullptr);
        FUZZ_CHECK(value != nullptr && kv.second == value);
      }
      for (const std::string& key : NamedKeys(items)) {
        if (PlainKey(key) && gl::IsRefusedConfigKey(key)) {
          FUZZ_CHECK(CPLGetThreadLocalConfigOption(key.c_str(), nullptr) == nullptr);
        }
      }
    }
    // Withdrawing twice (explicitly, then by the destructor) is harmless.
    if (size % 2 == 0) scope.Withdraw();
  }

  for (const std::string& key : NamedKeys(items)) {
    FUZZ_CHECK(CPLGetThreadLocalConfigOption(key.c_str(), nullptr) == nullptr);
  }
  const char* global = CPLGetConfigOption(kGlobalKey, nullptr);
  FUZZ_CHECK(global != nullptr && std::strcmp(global, kGlobalValue) == 0);
  return 0;
}

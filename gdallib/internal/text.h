#pragma once
// Letter case in the library's comparisons: the one rule for every name it compares without
// regard to case (driver prefixes and URL schemes in GDAL identifiers, configuration keys and
// values, CRS authority and unit names, the proxy files' extension). Only the ASCII letters
// fold: A-Z equals a-z. Every other character, each byte of a UTF-8 sequence and every wide
// character beyond ASCII, compares exactly, whatever the process's locale.
#include <algorithm>
#include <string>
#include <string_view>

namespace korlin {
namespace gdallib {

template <typename Char>
constexpr Char AsciiUpper(Char c) {
  return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

// The text with its ASCII letters in upper case.
inline std::string AsciiUpper(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

template <typename Char>
bool EqualsNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](Char x, Char y) { return AsciiUpper(x) == AsciiUpper(y); });
}
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return EqualsNoCase<char>(a, b);
}
inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return EqualsNoCase<wchar_t>(a, b);
}

// Whether text begins with prefix.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace gdallib
}  // namespace korlin

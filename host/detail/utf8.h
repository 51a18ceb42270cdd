#pragma once
// UTF-8 conversion for the host libraries' own sources (not installed). Narrow text is decoded
// with each byte that cannot start a valid sequence (overlong forms, surrogates and code points
// past U+10FFFF are not valid) kept as the code unit U+DC00 + byte, U+DC80 to U+DCFF, the
// "surrogate escape" of Python's file-name conversion; wide text is encoded with those code
// units as their bytes again and U+FFFD for each other code unit that is not a Unicode scalar
// value. So any byte string, a file name in Latin-1 included, comes back byte for byte from
// narrow to wide to narrow; wide text of scalar values comes back from wide to narrow to wide.
// ASCII runs are copied without decoding.
#include <algorithm>
#include <boost/locale/utf.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host_utf8 {

constexpr wchar_t kReplacement = 0xFFFD;
// A byte that is not UTF-8 stands for itself as kEscapeBase + byte (bytes 0x80 to 0xFF only:
// ASCII bytes are always valid).
constexpr std::uint32_t kEscapeBase = 0xDC00;

inline bool IsEscapedByte(std::uint32_t cp) {
  return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF;
}

inline bool IsScalarValue(std::uint32_t cp) {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Decodes [begin, end) into `out`, which has room for end - begin characters (no byte gives more
// than one); returns the number written.
inline std::size_t DecodeInto(const char* begin, const char* end, wchar_t* out) {
  using Utf8 = boost::locale::utf::utf_traits<char>;
  wchar_t* o = out;
  const char* p = begin;
  while (p != end) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      *o++ = static_cast<wchar_t>(byte);
      ++p;
      continue;
    }
    const char* start = p;
    const boost::locale::utf::code_point cp = Utf8::decode(p, end);
    if (cp == boost::locale::utf::illegal || cp == boost::locale::utf::incomplete ||
        !IsScalarValue(cp)) {
      *o++ = static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(*start));
      p = start + 1;
    } else {
      *o++ = static_cast<wchar_t>(cp);
    }
  }
  return static_cast<std::size_t>(o - out);
}

inline bool IsAscii(const char* begin, const char* end) {
  unsigned char bits = 0;
  for (const char* p = begin; p != end; ++p) bits |= static_cast<unsigned char>(*p);
  return bits < 0x80;
}

// Replaces the contents of `out` with the decoded [begin, end) (its storage is reused).
inline void DecodeAssign(std::wstring& out, const char* begin, const char* end) {
  if (IsAscii(begin, end)) {
    out.assign(static_cast<std::size_t>(end - begin), L'\0');
    std::copy(begin, end, &out[0]);
    return;
  }
  out.resize(static_cast<std::size_t>(end - begin));
  out.resize(DecodeInto(begin, end, &out[0]));
}

inline std::wstring Decode(const char* begin, const char* end) {
  if (IsAscii(begin, end)) return std::wstring(begin, end);  // each byte is its character
  std::wstring out;
  DecodeAssign(out, begin, end);
  return out;
}

// The number of UTF-8 bytes of the code unit `ch` (one for an escaped byte, U+FFFD for another
// non-scalar value).
inline std::size_t EncodedSize(wchar_t ch) {
  const auto cp = static_cast<std::uint32_t>(ch);
  if (cp < 0x80 || IsEscapedByte(cp)) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000 || !IsScalarValue(cp)) return 3;
  return 4;
}

// Writes the UTF-8 form of `ch` at `out` (EncodedSize(ch) bytes); returns the end.
inline char* EncodeChar(wchar_t ch, char* out) {
  auto cp = static_cast<std::uint32_t>(ch);
  if (IsEscapedByte(cp)) {
    *out++ = static_cast<char>(cp - kEscapeBase);
    return out;
  }
  if (!IsScalarValue(cp)) cp = kReplacement;
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Replaces the contents of `out` with the UTF-8 form of `text` (its storage is reused).
inline void EncodeAssign(std::string& out, std::wstring_view text) {
  std::size_t size = 0;
  for (wchar_t ch : text) size += EncodedSize(ch);
  out.resize(size);
  char* o = &out[0];
  if (size == text.size()) {  // one byte each: ASCII, or escaped bytes (their low eight bits)
    for (wchar_t ch : text) *o++ = static_cast<char>(ch & 0xFF);
  } else {
    for (wchar_t ch : text) o = EncodeChar(ch, o);
  }
}

inline bool IsAscii(std::wstring_view text) {
  std::uint32_t bits = 0;
  for (wchar_t ch : text) bits |= static_cast<std::uint32_t>(ch);
  return bits < 0x80;
}

inline std::string Encode(std::wstring_view text) {
  if (IsAscii(text)) return std::string(text.begin(), text.end());  // each character is its byte
  std::string out;
  EncodeAssign(out, text);
  return out;
}

// Whether [begin, end) is valid UTF-8, so that its wide form holds no escaped bytes.
inline bool IsValid(const char* begin, const char* end) {
  using Utf8 = boost::locale::utf::utf_traits<char>;
  const char* p = begin;
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const boost::locale::utf::code_point cp = Utf8::decode(p, end);
    if (cp == boost::locale::utf::illegal || cp == boost::locale::utf::incomplete ||
        !IsScalarValue(cp))
      return false;
  }
  return true;
}

}  // namespace host_utf8

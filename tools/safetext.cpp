#include "safetext.h"

#include <cstddef>
#include <cstdint>

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

const char* const kBytesSuffix = "_bytes";
const char* const kHexLower = "0123456789abcdef";
const char* const kHexUpper = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence that starts `text` at `i`, or 0 when the byte there
// starts none (a continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t SequenceAt(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // the surrogates U+D800 to U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendHexByte(std::string& out, unsigned char byte, const char* prefix, const char* digits) {
  out += prefix;
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

// Whether the valid sequence of `length` bytes at `i` is a control character of the text form:
// C0 but tab, DEL, or C1 (U+0080 to U+009F, 0xC2 0x80 to 0xC2 0x9F); or a character that
// breaks a line or turns the direction of what follows on a terminal: U+2028 and U+2029 (line
// and paragraph separators), the bidirectional marks, embeddings, overrides and isolates
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), with which a name can show as
// another ("a\u202Efit.tif" reads as "afit.tif" backwards).
bool IsControl(std::string_view text, std::size_t i, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (length == 1) return (lead < 0x20 && lead != '\t') || lead == 0x7F;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (length == 2) return (lead == 0xC2 && second <= 0x9F) || (lead == 0xD8 && second == 0x9C);
  if (length != 3 || lead != 0xE2) return false;
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

// The JSON text as nlohmann::json writes it with DEL and the C1 controls written as \u escapes
// too. Outside strings JSON text is ASCII without them, and its strings are valid UTF-8 here,
// so a 0xC2 byte always leads a character.
std::string WithControlsEscaped(std::string text) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) break;
  }
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) {
      AppendHexByte(out, c, "\\u00", kHexLower);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      AppendHexByte(out, static_cast<unsigned char>(text[++i]), "\\u00", kHexLower);
    } else {
      out += text[i];
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceAt(text, i);
    if (length == 0 || IsControl(text, i, length)) {
      for (std::size_t k = 0; k < (length == 0 ? 1 : length); ++k) {
        AppendHexByte(out, static_cast<unsigned char>(text[i + k]), "\\x", kHexLower);
      }
      i += length == 0 ? 1 : length;
      continue;
    }
    if (text[i] == '\\') out += '\\';
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string PercentEncoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceAt(text, i);
    if (length == 0 || text[i] == '%') {
      AppendHexByte(out, static_cast<unsigned char>(text[i]), "%", kHexUpper);
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

bool PercentDecoded(std::string_view text, std::string& bytes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int h = HexValue(text[i + 1]);
    const int l = HexValue(text[i + 2]);
    if (h < 0 || l < 0) return false;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  bytes = std::move(out);
  return true;
}

std::string BytesKey(const std::string& key) { return key + kBytesSuffix; }

void AddBytesField(ordered_json& object, const std::string& key, const std::string& text) {
  if (!IsUtf8(text)) object[BytesKey(key)] = PercentEncoded(text);
}

void AddBytesArray(ordered_json& object, const std::string& key) {
  const ordered_json& names = object[key];
  bool needed = false;
  for (const ordered_json& name : names) {
    if (name.is_string() && !IsUtf8(name.get_ref<const std::string&>())) needed = true;
  }
  if (!needed) return;
  ordered_json encoded = ordered_json::array();
  for (const ordered_json& name : names) {
    encoded.push_back(name.is_string() ? ordered_json(PercentEncoded(name.get_ref<const std::string&>())) : name);
  }
  object[BytesKey(key)] = std::move(encoded);
}

bool NameBytes(const ordered_json& object, const std::string& key, std::string& bytes) {
  const auto exact = object.find(BytesKey(key));
  if (exact != object.end()) return exact->is_string() && PercentDecoded(exact->get_ref<const std::string&>(), bytes);
  const auto text = object.find(key);
  if (text == object.end() || !text->is_string()) return false;
  bytes = text->get<std::string>();
  return true;
}

std::string JsonText(const ordered_json& value, int indent) {
  // nlohmann::json writes each invalid UTF-8 sequence as U+FFFD with this handler, keys too.
  return WithControlsEscaped(value.dump(indent, ' ', false, ordered_json::error_handler_t::replace)) + "\n";
}

std::string JsonLine(const ordered_json& value) { return JsonText(value, -1); }

ordered_json ParseJsonText(const std::string& text) { return ordered_json::parse(text, nullptr, false); }

}  // namespace gdallibinfo

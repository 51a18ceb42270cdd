#pragma once
// Output that is safe to print and to load, whatever bytes a file name or a metadata value holds.
//
// Text form: each control character (C0 but tab, DEL, C1), each character that breaks a line or
// turns the text's direction (U+2028, U+2029, the bidirectional marks, overrides and isolates)
// and each byte that is not part of a valid UTF-8 sequence shows as \xHH (the byte in lower-case
// hex; a character of several bytes in UTF-8 as its bytes), and a backslash as \\, as `ls -b`
// shows file names: a terminal sees no escape sequence, a newline in a name cannot start a line
// of its own, no name shows backwards, and two names never look alike.
//
// JSON (--json, --jsonl, --stac): strict UTF-8, every byte that is not part of a valid UTF-8
// sequence written as U+FFFD, DEL and C1 controls as \u escapes besides the C0 ones JSON escapes
// anyway. A field that names a file keeps the exact bytes of a name that is not UTF-8 in a
// sibling field (NAME_bytes), percent-encoded (PercentEncoded): the bytes that are not UTF-8
// and "%" itself as %XX, everything else as it is.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gdallibinfo {

// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view text);

// `text` as the text form shows it (see above); valid UTF-8 but for its escapes.
std::string Printable(std::string_view text);

// `text` with each byte that is not part of a valid UTF-8 sequence and each "%" as %XX
// (upper-case hex); valid UTF-8, and PercentDecoded gives `text` back.
std::string PercentEncoded(std::string_view text);
// The bytes of a PercentEncoded text (every %XX decoded); false when a "%" is not followed by
// two hex digits.
bool PercentDecoded(std::string_view text, std::string& bytes);

// The key of the sibling field that keeps a name's bytes: NAME_bytes.
std::string BytesKey(const std::string& key);
// Sets object[BytesKey(key)] to PercentEncoded(text) when `text` is not UTF-8.
void AddBytesField(nlohmann::ordered_json& object, const std::string& key, const std::string& text);
// Sets object[BytesKey(key)] to the PercentEncoded form of each string of object[key], an array,
// when any of them is not UTF-8.
void AddBytesArray(nlohmann::ordered_json& object, const std::string& key);
// The exact bytes of object[key]: from its sibling field when there is one, else the string
// itself; false when neither is a string (or the sibling is no PercentEncoded text).
bool NameBytes(const nlohmann::ordered_json& object, const std::string& key, std::string& bytes);

// The JSON text of `value` and a line end, indented by `indent` (-1: on one line): strict
// UTF-8 (see above).
std::string JsonText(const nlohmann::ordered_json& value, int indent);
// The compact one-line JSON of a value (JsonText on one line).
std::string JsonLine(const nlohmann::ordered_json& value);
// The value of a JSON text; discarded (is_discarded()) when the text is not JSON.
nlohmann::ordered_json ParseJsonText(const std::string& text);

}  // namespace gdallibinfo

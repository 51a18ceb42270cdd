// Machine-independent-format metadata: dictionary text and object bytes from the fuzzer, and
// the serialiser's own output with one fuzzer-chosen change. Decoding a dictionary, finding a
// design and converting bytes either succeed or record a host error that Check raises as
// ErrorException; neither may read outside the bytes they were given.
//
// Input, first byte even: raw pieces
//   [dictionary length: 2 bytes, little-endian][dictionary text, UTF-8]
//   [design name length: 1 byte][design name, UTF-8][object bytes: the rest]
// first byte odd: JSON members, one "name=value" per line, serialised with SerializeMIF, read
// back, then converted again with one byte of the object bytes (or one character of the
// dictionary text) replaced as the last two input bytes say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzzsupport.h"
#include "host/common.h"
#include "host/error.h"
#include "host/json.h"

namespace {

constexpr char kFile[] = "fuzz/fuzz_mif";
constexpr char kFunction[] = "LLVMFuzzerTestOneInput";
constexpr std::size_t kHeaderSize = 24;  // magic, length, fingerprint, field count

// Object bytes carry their own length at offset 4 and mif_ConvertToHost reads that many: the
// caller guarantees the buffer is as long as its header says. A fuzzer buffer gets a header
// length no larger than the buffer, and at least a header's worth of bytes.
std::vector<unsigned char> AsObjectBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  if (bytes.size() < kHeaderSize) bytes.resize(kHeaderSize, 0);
  std::uint64_t claimed = 0;
  for (int i = 0; i < 8; ++i) claimed = (claimed << 8) | bytes[4 + i];
  if (claimed > bytes.size()) {
    std::uint64_t actual = bytes.size();
    for (int i = 7; i >= 0; --i, actual >>= 8) bytes[4 + i] = static_cast<unsigned char>(actual);
  }
  return bytes;
}

// Decodes, finds the design, creates the object and converts the bytes, the way the metadata
// export does. Returns the fields read back, or false when the host reported an error.
bool Convert(const std::wstring& dictionaryText, const std::wstring& designName,
             const std::vector<unsigned char>& bytes,
             std::vector<std::pair<std::wstring, std::wstring>>* fields) {
  ErrorException error(kFile, kFunction);
  try {
    MifDictionary dictionary(mif_DictionaryDecodeFromString(dictionaryText.c_str(), error.GetErrorReport()));
    error.Check(__LINE__);
    FUZZ_CHECK(dictionary.get() != nullptr);
    MifDesignHandle design = mif_FindDesignByName(dictionary, designName.c_str(), error.GetErrorReport());
    error.Check(__LINE__);
    // The name goes to the host as C text: up to its first NUL.
    FUZZ_CHECK(design != nullptr && mif_DesignGetName(design) == designName.c_str());
    auto object = std::make_shared<MifObject>(design);
    FUZZ_CHECK(object->GetFieldCount() == mif_DesignGetFieldCount(design));
    mif_ConvertToHost(nullptr, bytes.data(), object->GetDesign(), object->GetObject(),
                      error.GetErrorReport());
    error.Check(__LINE__);
    *fields = object->GetStringFields();
    FUZZ_CHECK(fields->size() == object->GetFieldCount());
    return true;
  } catch (const ErrorException&) {
    return false;
  }
}

std::wstring Utf8(const std::uint8_t* data, std::size_t size) {
  return txt::UTF8toDefaultWide(std::string(reinterpret_cast<const char*>(data), size));
}

void Raw(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  std::size_t dictLength = std::min<std::size_t>(size - 2, data[0] | data[1] << 8);
  const std::wstring dictionary = Utf8(data + 2, dictLength);
  std::size_t pos = 2 + dictLength;
  std::wstring name;
  if (pos < size) {
    const std::size_t nameLength = std::min<std::size_t>(size - pos - 1, data[pos]);
    name = Utf8(data + pos + 1, nameLength);
    pos += 1 + nameLength;
  }
  std::vector<std::pair<std::wstring, std::wstring>> fields;
  Convert(dictionary, name, AsObjectBytes(data + pos, size - pos), &fields);
}

bool AllScalarValues(const std::wstring& text) {
  for (wchar_t c : text) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  }
  return true;
}

void Serialised(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = Utf8(data, size);
  korlin::jsonlib::Value value(korlin::jsonlib::nullValue);
  std::vector<std::pair<std::wstring, std::wstring>> expected;  // member order, last value wins
  for (const std::wstring& line : fuzzsupport::SplitAt(text, L'\n')) {
    const auto eq = line.find(L'=');
    if (eq == std::wstring::npos) continue;
    const std::wstring name = line.substr(0, eq);
    const std::wstring member = line.substr(eq + 1);
    value[name] = korlin::jsonlib::Value(member);
    auto it = std::find_if(expected.begin(), expected.end(),
                           [&](const auto& kv) { return kv.first == name; });
    if (it == expected.end()) {
      expected.emplace_back(name, member);
    } else {
      it->second = member;
    }
  }

  unsigned char* rawBytes = nullptr;
  unsigned long length = 0;
  TextU dictionaryText;
  TextU designName;
  try {
    korlin::jsonlib::SerializeMIF(value, &rawBytes, &length, dictionaryText.Reset(),
                                  designName.Reset());
  } catch (const ErrorException&) {
    return;  // a value too long for the format
  }
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(rawBytes, korlin::jsonlib::FreeMIFBytes);
  FUZZ_CHECK(rawBytes != nullptr && length >= kHeaderSize);
  std::vector<unsigned char> bytes(rawBytes, rawBytes + length);

  std::vector<std::pair<std::wstring, std::wstring>> fields;
  FUZZ_CHECK(Convert(dictionaryText.c_str(), designName.c_str(), bytes, &fields));
  if (AllScalarValues(text)) FUZZ_CHECK(fields == expected);

  // One change, then the same steps again: an error or an object, never a fault.
  if (size >= 2) {
    const std::uint8_t where = data[size - 2];
    const std::uint8_t what = data[size - 1];
    if (where & 1) {
      std::vector<unsigned char> changed = bytes;
      changed[where % changed.size()] ^= static_cast<unsigned char>(what | 1);
      changed = AsObjectBytes(changed.data(), changed.size());
      Convert(dictionaryText.c_str(), designName.c_str(), changed, &fields);
    } else {
      std::wstring changed = dictionaryText.c_str();
      if (!changed.empty()) changed[where % changed.size()] = static_cast<wchar_t>(what);
      changed = changed.c_str();  // a NUL ends the text, as it would for the host
      Convert(changed, designName.c_str(), bytes, &fields);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    Raw(data + 1, size - 1);
  } else {
    Serialised(data + 1, size - 1);
  }
  return 0;
}

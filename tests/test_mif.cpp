// The host's machine-independent format: dictionary texts, designs, object bytes, holders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/common.h"
#include "host/error.h"
#include "host/json.h"

using korlin::jsonlib::SerializeMIF;
using korlin::jsonlib::Value;

namespace {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// One serialised object: its dictionary text, design name and bytes (copied, so tests can edit).
struct Serialized {
  TextU dictionaryText;
  TextU designName;
  std::vector<unsigned char> bytes;
};

// Each pair becomes one string field, in the order of `fields`; a repeated key would overwrite the
// earlier value, so callers pass distinct keys. The bytes are copied into the vector before
// FreeMIFBytes gives the buffer back, so nothing in the result points into it.
Serialized Serialize(const Fields& fields) {
  Value value;
  for (const auto& [key, text] : fields) value[key] = Value(text);
  Serialized out;
  unsigned char* raw = nullptr;
  unsigned long length = 0;
  SerializeMIF(value, &raw, &length, out.dictionaryText.Reset(), out.designName.Reset());
  out.bytes.assign(raw, raw + length);
  korlin::jsonlib::FreeMIFBytes(raw);
  return out;
}

// Writes big-endian from the last byte back: 36 becomes seven zero bytes and 0x24. Eight bytes
// must be writable at p.
void PutU64(unsigned char* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}

// A dictionary, the serialised design in it and an object of that design.
struct Decoded {
  // One report serves both calls, so the single check after them covers the decoding as well as
  // the lookup by name.
  explicit Decoded(const Serialized& s) {
    ErrorReport report;
    dictionary = MifDictionary(mif_DictionaryDecodeFromString(s.dictionaryText.c_str(), &report));
    design = mif_FindDesignByName(dictionary, s.designName.c_str(), &report);
    EXPECT_FALSE(report.failed) << report.message;
    object = std::make_unique<MifObject>(design);
  }
  // Converts `bytes`; the error message, or empty text when it succeeded.
  std::string Convert(const std::vector<unsigned char>& bytes, void* reserved = nullptr) {
    ErrorReport report;
    mif_ConvertToHost(reserved, bytes.data(), object->GetDesign(), object->GetObject(), &report);
    return report.failed ? report.message : std::string();
  }
  MifDictionary dictionary;
  MifDesignHandle design = nullptr;
  std::unique_ptr<MifObject> object;
};

TEST(Mif, NastyTextsRoundTripAsKeysAndValues) {
  // The texts hold what the dictionary syntax itself uses (quotes, backslashes, braces,
  // semicolons, a whole fake design), and control and non-ASCII characters. The one with an
  // embedded null is built with its length, 10, because a plain literal would end after "nul".
  const std::vector<std::wstring> texts = {
      L"",
      L"=",
      L"A==B",
      L"\"",
      L"\"quoted\"",
      L"back\\slash\\",
      L"\\u{41}",
      L"\\\"",
      L"line\nbreak",
      L"tab\there",
      L"\r\n",
      std::wstring(L"nul\0inside", 10),
      L"\x01\x1f\x7f",
      L"caf\u00e9 \u65e5\u672c \U0001F600",
      L"}",
      L";",
      L"string \"x\";\n}\ndesign \"y\" {",
      L"mif-dictionary 1",
      L"  leading and trailing  ",
  };
  Fields asKeys, asValues;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    asKeys.emplace_back(texts[i], L"value " + std::to_wstring(i));
    asValues.emplace_back(L"key " + std::to_wstring(i), texts[i]);
  }
  for (const Fields& fields : {asKeys, asValues}) {
    Serialized s = Serialize(fields);
    Decoded d(s);
    ASSERT_EQ(d.Convert(s.bytes), "");
    EXPECT_EQ(d.object->GetStringFields(), fields);
  }
}

TEST(Mif, MegabyteValueRoundTrips) {
  std::wstring big;
  // 2^20 letters cycling through a to z; with the two-byte é, the line break and the equals sign
  // the value takes 1048580 bytes in UTF-8, more than a 16-bit length could tell.
  for (int i = 0; i < (1 << 20); ++i) big.push_back(static_cast<wchar_t>(L'a' + i % 26));
  big += L"\u00e9\n=";
  // The small field comes back right only if the reader steps over exactly the big value's length.
  // Its name sorts before "big", so the order must be that of insertion.
  Fields fields = {{L"big", big}, {L"after", L"small"}};
  Serialized s = Serialize(fields);
  Decoded d(s);
  ASSERT_EQ(d.Convert(s.bytes), "");
  EXPECT_EQ(d.object->GetStringFields(), fields);
}

TEST(Mif, BytesAreBigEndianWithTheirLengthAndFieldCount) {
  Serialized s = Serialize({{L"a", L"xy"}, {L"b", L"\u00e9"}});
  const std::vector<unsigned char> expectedAfterFingerprint = {
      0, 0, 0, 2,                   // fields
      0, 0, 0, 2, 'x', 'y',         // "xy"
      0, 0, 0, 2, 0xC3, 0xA9};      // "é" in UTF-8
  // The 24 header bytes already include the four of the field count, with which the 16 expected
  // bytes begin, so these are subtracted once: 36 in all.
  ASSERT_EQ(s.bytes.size(), 24u + 16u - 4u);
  EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.begin() + 4), "MIFO");
  const std::vector<unsigned char> length(s.bytes.begin() + 4, s.bytes.begin() + 12);
  EXPECT_EQ(length, (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 36}));
  EXPECT_EQ(std::vector<unsigned char>(s.bytes.begin() + 20, s.bytes.end()),
            expectedAfterFingerprint);
  // The fingerprint follows the layout: same names give the same, other names another.
  Serialized same = Serialize({{L"a", L"other"}, {L"b", L""}});
  Serialized other = Serialize({{L"a", L"xy"}, {L"c", L"\u00e9"}});
  auto fingerprint = [](const Serialized& x) {
    return std::vector<unsigned char>(x.bytes.begin() + 12, x.bytes.begin() + 20);
  };
  EXPECT_EQ(fingerprint(s), fingerprint(same));
  EXPECT_NE(fingerprint(s), fingerprint(other));
}

// The object first takes good bytes, so that after each refusal its fields can be compared with
// known contents. The good bytes are 43 long: 24 of header, 4 + 5 for "first" and 4 + 6 for
// "second".
TEST(Mif, BrokenBytesAreRejectedAndLeaveTheObjectAlone) {
  const Fields fields = {{L"k1", L"first"}, {L"k2", L"second"}};
  Serialized s = Serialize(fields);
  Decoded d(s);
  ASSERT_EQ(d.Convert(s.bytes), "");

  // Cuts the bytes, or pads them with zeros, and writes the new size into the header, so that
  // stated and real length agree and the fault is met while reading the fields.
  auto withLength = [](std::vector<unsigned char> bytes, std::size_t size) {
    bytes.resize(size, 0);
    PutU64(bytes.data() + 4, size);
    return bytes;
  };
  std::vector<unsigned char> badMagic = s.bytes;
  badMagic[0] = 'X';
  std::vector<unsigned char> tinyLength = s.bytes;
  PutU64(tinyLength.data() + 4, 10);
  std::vector<unsigned char> otherFingerprint = s.bytes;
  otherFingerprint[15] ^= 0x01;
  std::vector<unsigned char> otherCount = s.bytes;
  // Lowest byte of the field count, raised from 2 to 3 while the fingerprint still matches, so the
  // count has to be compared on its own.
  otherCount[23] = 3;
  std::vector<unsigned char> hugeField = s.bytes;
  hugeField[24] = 0x7F;  // first field's length now far beyond the buffer's length
  Serialized otherDesign = Serialize({{L"k1", L"first"}, {L"k3", L"second"}});

  // `message` is a part of the expected text, not all of it. The cuts fall inside a chosen part:
  // 43 - 3 leaves three letters of "second", and 24 + 4 + 5 + 2 = 35 leaves two of the four bytes
  // of the second length.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {"truncated in the last value", withLength(s.bytes, s.bytes.size() - 3), "end before"},
      {"truncated in a length", withLength(s.bytes, 24 + 4 + 5 + 2), "end before"},
      {"only the header", withLength(s.bytes, 24), "end before"},
      {"extra bytes", withLength(s.bytes, s.bytes.size() + 3), "past their last field"},
      {"not object bytes", badMagic, "not MIF object bytes"},
      {"length below the header", tinyLength, "shorter than their header"},
      {"other fingerprint", otherFingerprint, "another design"},
      {"other field count", otherCount, "another design"},
      {"field length past the end", hugeField, "end before"},
      {"bytes of another design", otherDesign.bytes, "another design"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(d.Convert(c.bytes).find(c.message), std::string::npos) << d.Convert(c.bytes);
    EXPECT_EQ(d.object->GetStringFields(), fields);
  }
  // The bytes are good here, so it is the non-null reserved pointer alone that is refused.
  int reserved = 0;
  EXPECT_NE(d.Convert(s.bytes, &reserved).find("reserved"), std::string::npos);
}

TEST(Mif, ErrorsRaiseThroughCheckWithTheFunctionName) {
  Serialized s = Serialize({{L"k", L"v"}});
  Decoded d(s);
  std::vector<unsigned char> extra = s.bytes;
  extra.push_back(0);
  // The header's length is raised along with the added byte, so the sizes agree and the leftover
  // is met only after the last field.
  PutU64(extra.data() + 4, extra.size());
  // The conversion fills the report inside this exception, and Check throws if that report has
  // failed. The message then starts with the name the failing function put into the report, not
  // with the "function" given here; the number given to Check comes back as the line number.
  ErrorException error("file", "function");
  mif_ConvertToHost(nullptr, extra.data(), d.object->GetDesign(), d.object->GetObject(),
                    error.GetErrorReport());
  try {
    error.Check(42);
    FAIL() << "Check did not raise";
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.get_LineNum(), 42);
    EXPECT_EQ(e.get_What(), "mif_ConvertToHost: the bytes go on past their last field");
  }
}

TEST(Mif, ObjectOfAnotherDesignIsRejected) {
  Serialized a = Serialize({{L"a", L"1"}});
  Serialized b = Serialize({{L"b", L"1"}});
  Decoded da(a), db(b);
  ErrorReport report;
  mif_ConvertToHost(nullptr, a.bytes.data(), da.object->GetDesign(), db.object->GetObject(),
                    &report);
  EXPECT_NE(report.message.find("not allocated for this design"), std::string::npos);

  ErrorReport freeReport;
  MifObjectHandle stray = mif_ObjectAllocate(da.design, &freeReport);
  mif_ObjectFree(&stray, db.design, &freeReport);  // reported, and freed all the same
  EXPECT_TRUE(freeReport.failed);
  EXPECT_EQ(stray, nullptr);
}

TEST(Mif, BrokenDictionariesAreRejected) {
  // Each text breaks a rule of the format, and `message` is a part of the expected complaint.
  // Among the escapes, 110000 is one past the last Unicode code point, 10FFFF, and D800 is a
  // surrogate, no character by itself.
  struct Case {
    const wchar_t* text;
    const char* message;
  } cases[] = {
      {L"", "does not start"},
      {L"mif-dictionary 2\n", "does not start"},
      {L"dictionary 1\n", "does not start"},
      {L"mif-dictionary 1\nlayout \"d\" {}", "expected \"design\""},
      {L"mif-dictionary 1\ndesign d {}", "expected a name"},
      {L"mif-dictionary 1\ndesign \"d {}", "not closed"},
      {L"mif-dictionary 1\ndesign \"d\" string \"a\"; }", "expected \"{\""},
      {L"mif-dictionary 1\ndesign \"d\" { string \"a\" }", "expected \";\""},
      {L"mif-dictionary 1\ndesign \"d\" { int32 \"a\"; }", "unknown field type"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"a\";", "ends inside a design"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"a\"; string \"a\"; }", "same name"},
      {L"mif-dictionary 1\ndesign \"d\" {}\ndesign \"d\" {}", "two designs"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"\\q\"; }", "escape"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"\\u{}\"; }", "escape"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"\\u{110000}\"; }", "escape"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"\\u{D800}\"; }", "escape"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"\\u{41\"; }", "escape"},
      {L"mif-dictionary 1\ndesign \"d\" { string \"raw\nbreak\"; }", "control character"},
      {L"mif-dictionary 1\ndesign \"d\" {}\n}", "expected \"design\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(txt::narrow(c.text));
    ErrorReport report;
    MifDictionary dictionary(mif_DictionaryDecodeFromString(c.text, &report));
    EXPECT_EQ(dictionary.get(), nullptr);
    EXPECT_TRUE(report.failed);
    EXPECT_EQ(report.function, "mif_DictionaryDecodeFromString");
    EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
  }
  ErrorReport report;
  EXPECT_EQ(mif_DictionaryDecodeFromString(nullptr, &report), nullptr);
  EXPECT_TRUE(report.failed);
}

TEST(Mif, DictionaryWithSeveralDesignsAndFreeLayout) {
  const wchar_t* text =
      L"  mif-dictionary\t1\r\n"
      L"design \"first\"{string\"a\";string \"\\u{0}\\t\\\\\" ;}\n"
      L"design \"\" {\n}\n";
  ErrorReport report;
  MifDictionary dictionary(mif_DictionaryDecodeFromString(text, &report));
  ASSERT_FALSE(report.failed) << report.message;
  MifDesignHandle first = mif_FindDesignByName(dictionary, L"first", &report);
  MifDesignHandle unnamed = mif_FindDesignByName(dictionary, L"", &report);
  ASSERT_FALSE(report.failed) << report.message;
  EXPECT_EQ(mif_DesignGetName(first), L"first");
  ASSERT_EQ(mif_DesignGetFieldCount(first), 2u);
  EXPECT_EQ(mif_DesignGetFieldName(first, 0), L"a");
  EXPECT_EQ(mif_DesignGetFieldName(first, 1), std::wstring(L"\0\t\\", 3));
  EXPECT_EQ(mif_DesignGetFieldCount(unnamed), 0u);

  EXPECT_EQ(mif_FindDesignByName(dictionary, L"second", &report), nullptr);
  EXPECT_EQ(report.function, "mif_FindDesignByName");
  EXPECT_NE(report.message.find("no design of that name"), std::string::npos);
}

TEST(Mif, ObjectOutlivesItsDictionary) {
  Serialized s = Serialize({{L"k", L"v"}});
  std::unique_ptr<MifObject> object;
  {
    Decoded d(s);
    ASSERT_EQ(d.Convert(s.bytes), "");
    mif_DesignDestroy(d.design);  // a dictionary's own design: left to the dictionary
    // Moved out of `d`, so the end of the block destroys the dictionary but not the object, whose
    // design has to stay usable afterwards.
    object = std::move(d.object);
  }
  EXPECT_EQ(object->GetStringFields(), (Fields{{L"k", L"v"}}));
  EXPECT_THROW(object->GetString(1), ErrorException);
}

TEST(Mif, ObjectFromNullDesignHoldsNothing) {
  MifObject object(nullptr);
  EXPECT_EQ(object.GetDesign(), nullptr);
  EXPECT_EQ(object.GetObject(), nullptr);
  EXPECT_EQ(object.GetFieldCount(), 0u);
  EXPECT_TRUE(object.GetStringFields().empty());
}

TEST(Mif, NullHandlesAreReported) {
  // Each call has its own report, since a shared one would stay failed after the first call and
  // hide a later one that reported nothing.
  ErrorReport copy, allocate, find, free;
  EXPECT_EQ(mif_DesignCopy(nullptr, &copy), nullptr);
  EXPECT_EQ(mif_ObjectAllocate(nullptr, &allocate), nullptr);
  EXPECT_EQ(mif_FindDesignByName(nullptr, L"x", &find), nullptr);
  mif_ObjectFree(nullptr, nullptr, &free);
  for (const ErrorReport* r : {&copy, &allocate, &find, &free}) EXPECT_TRUE(r->failed);
  mif_DictionaryDestroy(nullptr);
  mif_DesignDestroy(nullptr);
}

}  // namespace

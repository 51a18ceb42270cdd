// What the tool's output makes of names and values: the text form's escapes, the percent-encoded
// bytes of names that are not UTF-8, and JSON text that strict parsers take.
#include "safetext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

// A row of the Printable and PercentEncoded tables: `text` goes in, `shown` is the exact output
// wanted, and `what` labels a failure. The rows build `text` from string literals, which end at
// their first NUL, so a row written that way cannot test a NUL byte.
struct Case {
  const char* what;
  std::string text;
  std::string shown;
};

TEST(Printable, EscapesControlsAndBytesThatAreNotUtf8) {
  // Some literals are split, as in "\xc2\x9b" "31m", because a hex escape takes in the hex digits
  // that follow it: joined, "\x9b31m" would be one escape too large for a char.
  const std::vector<Case> cases = {
      {"plain text", "plain caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"tab kept", "a\tb", "a\tb"},
      {"colour escape", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"terminal title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"newline cannot start a line", "a.tif\nb.tif", "a.tif\\x0ab.tif"},
      {"carriage return and backspace", "ok\r\b\bno", "ok\\x0d\\x08\\x08no"},
      {"NUL-less C0 bounds", "\x01\x1f", "\\x01\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 control (CSI) as its two bytes", "\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"no-break space is no control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"right-to-left override", "a\xe2\x80\xae" "fit.tif", "a\\xe2\\x80\\xae" "fit.tif"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\xe2\\x80\\xa8" "b\\xe2\\x80\\xa9"},
      {"marks and isolates", "\xe2\x80\x8e\xe2\x80\x8f\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xd8\\x9c"},
      {"their neighbours are text", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
      {"Latin-1 byte", "caf\xe9.tif", "caf\\xe9.tif"},
      {"a raw C1 byte", "\x9b" "31m", "\\x9b" "31m"},
      {"backslash doubled", "C:\\x1b", "C:\\\\x1b"},
      {"overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "a\xe2\x82", "a\\xe2\\x82"},
      {"lead byte before ASCII", "\xe2" "ab", "\\xe2" "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Printable(c.text), c.shown);
    // The result has to be UTF-8 even when the input is not: the single byte 0xe9 comes out as the
    // four ASCII characters \xe9.
    EXPECT_TRUE(IsUtf8(Printable(c.text)));
  }
  // Texts that differ never look alike: an escape's own characters are escaped too.
  EXPECT_NE(Printable("\x1b"), Printable("\\x1b"));
}

TEST(IsUtf8, TellsValidTextFromBytes) {
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("caf\xc3\xa9 \xef\xbf\xbf \xf4\x8f\xbf\xbf"));  // a noncharacter and U+10FFFF are valid
  // In order: a lead byte with nothing after it, an overlong '/', the surrogate U+DFFF, U+110000
  // (one past the last code point), a three-byte sequence cut to two, a continuation byte on its
  // own, and a byte UTF-8 never uses.
  for (const char* bad : {"caf\xe9", "\xc0\xaf", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xff"}) {
    EXPECT_FALSE(IsUtf8(bad)) << Printable(bad);
  }
}

// This is not URL encoding: only '%' and the bytes outside valid UTF-8 are encoded, while newline
// and ESC stay raw. Encoding '%' itself is what keeps the name "a%E9" apart from the name ending
// in the byte 0xe9.
TEST(PercentEncoded, KeepsNamesDistinctAndTheirBytesRecoverable) {
  const std::vector<Case> cases = {
      {"Latin-1 byte", "/d/caf\xe9.tif", "/d/caf%E9.tif"},
      {"percent sign", "/d/100%.tif", "/d/100%25.tif"},
      {"UTF-8 and controls kept", "/d/\xc3\xa9\n\x1b.tif", "/d/\xc3\xa9\n\x1b.tif"},
      {"broken sequence byte by byte", "\xe2\x82x", "%E2%82x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PercentEncoded(c.text), c.shown);
    std::string back;
    ASSERT_TRUE(PercentDecoded(c.shown, back));
    EXPECT_EQ(back, c.text);
  }
  // Every byte, alone and after a lead byte, comes back; two names stay two.
  for (int b = 0; b < 256; ++b) {
    // The count-and-char constructor gives a one-byte string even for b = 0. In the second text
    // 0xe2 needs two continuation bytes but '%' comes too soon, so even b = 0x80 stays a broken
    // sequence and is written "%E2%80%25".
    for (const std::string& text : {std::string(1, char(b)), "\xe2" + std::string(1, char(b)) + "%"}) {
      const std::string encoded = PercentEncoded(text);
      EXPECT_TRUE(IsUtf8(encoded));
      std::string back;
      ASSERT_TRUE(PercentDecoded(encoded, back));
      EXPECT_EQ(back, text);
    }
  }
  EXPECT_NE(PercentEncoded("a\xe9"), PercentEncoded("a\xe8"));
  EXPECT_NE(PercentEncoded("a%E9"), PercentEncoded("a\xe9"));
  std::string unchanged = "kept";
  // A '%' needs two hex digits after it. The last text fails only after a good 'a', so the output
  // may not be touched until the whole text has decoded.
  for (const char* bad : {"%", "%4", "%G0", "a%4g"}) {
    EXPECT_FALSE(PercentDecoded(bad, unchanged)) << bad;
    EXPECT_EQ(unchanged, "kept");
  }
}

TEST(JsonText, IsStrictUtf8WithControlsEscaped) {
  ordered_json value;
  value["caf\xe9"] = "a\xe9 \x1b[31m \x7f \xc2\x9b \xc2\xa0 \xf0\x9f\x98\x80";
  value["list"] = {"\xff", "ok"};
  for (int indent : {-1, 2}) {
    const std::string text = JsonText(value, indent);
    EXPECT_TRUE(IsUtf8(text)) << Printable(text);
    EXPECT_EQ(text.back(), '\n');
    // No control character but the line ends of the indented form is left raw.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << i;
      // U+0080 to U+009F are the bytes 0xc2 0x80 to 0xc2 0x9f, so a raw C1 control shows as a
      // second byte below 0xa0. The no-break space, 0xc2 0xa0, may stay.
      if (c == 0xc2 && i + 1 < text.size()) {
        EXPECT_GE(static_cast<unsigned char>(text[i + 1]), 0xa0);
      }
    }
    EXPECT_NE(text.find("\\u001b[31m \\u007f \\u009b \xc2\xa0"), std::string::npos) << text;
    const ordered_json back = ParseJsonText(text);
    ASSERT_FALSE(back.is_discarded());
    // Bytes that are not UTF-8 come back as U+FFFD, in keys as well as values, so the plain JSON
    // string cannot restore such a name.
    EXPECT_EQ(back["caf\xef\xbf\xbd"], "a\xef\xbf\xbd \x1b[31m \x7f \xc2\x9b \xc2\xa0 \xf0\x9f\x98\x80");
    EXPECT_EQ(back["list"][0], "\xef\xbf\xbd");
  }
  EXPECT_TRUE(ParseJsonText("{\"a\": ").is_discarded());
}

TEST(NameBytes, ComeBackThroughTheJsonText) {
  // The second and third names differ only in a byte that JSON text replaces. The fourth is valid
  // UTF-8 that merely looks encoded, and must come back undecoded.
  const std::vector<std::string> names = {"/d/plain.tif", "/d/caf\xe9.tif", "/d/caf\xe8.tif", "/d/caf%E9.tif",
                                          "/d/\xc3\xa9\n.tif"};
  for (const std::string& name : names) {
    SCOPED_TRACE(Printable(name));
    ordered_json object;
    object["input"] = name;
    AddBytesField(object, "input", name);
    object["files"] = {name, "/d/side.msk"};
    AddBytesArray(object, "files");
    // The extra field is there exactly when the name is not UTF-8, so its presence tells a reader
    // to decode.
    EXPECT_EQ(object.contains("input_bytes"), !IsUtf8(name));
    EXPECT_EQ(object.contains("files_bytes"), !IsUtf8(name));
    const ordered_json back = ParseJsonText(JsonLine(object));
    std::string bytes;
    ASSERT_TRUE(NameBytes(back, "input", bytes));
    EXPECT_EQ(bytes, name);
    // When present, "files_bytes" stands in for the whole list, "/d/side.msk" included. Without it
    // the entries are taken as they are: decoding them would turn "caf%E9" into another name.
    const bool encoded = back.contains("files_bytes");
    std::vector<std::string> files;
    for (const ordered_json& file : back[encoded ? "files_bytes" : "files"]) {
      std::string exact = file.get<std::string>();
      if (encoded) {
        ASSERT_TRUE(PercentDecoded(file.get<std::string>(), exact));
      }
      files.push_back(exact);
    }
    EXPECT_EQ(files, (std::vector<std::string>{name, "/d/side.msk"}));
  }
  ordered_json missing;
  std::string bytes;
  EXPECT_FALSE(NameBytes(missing, "input", bytes));
  missing["input"] = "x";
  // A damaged "input_bytes" makes the lookup fail, although "input" is there to fall back on.
  missing["input_bytes"] = "%zz";
  EXPECT_FALSE(NameBytes(missing, "input", bytes));
}

}  // namespace
}  // namespace gdallibinfo

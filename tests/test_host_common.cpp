// The host common and error libraries: text conversion, path expansion, the host heap,
// file-name parts, case-insensitive comparison, TextU, and the error exception with its report.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <cwchar>
#include <limits>
#include <string>

#include "host/common.h"
#include "host/error.h"

namespace {

// The replacement character itself. As valid input it is ordinary text and must round-trip like
// any other character.
const std::wstring kFFFD(1, wchar_t(0xFFFD));

// ---- text conversion ----

// A byte that is not part of valid UTF-8 becomes U+DC00 + byte, and narrowing gives it back: a
// Latin-1 file name keeps its bytes.
std::wstring Escaped(std::initializer_list<unsigned char> bytes) {
  std::wstring out;
  // Byte 0xE9 becomes U+DCE9. Bytes from 0x80 up land in U+DC80 to U+DCFF, which valid UTF-8 never
  // decodes to, so an escape cannot be mistaken for a real character.
  for (unsigned char b : bytes) out.push_back(static_cast<wchar_t>(0xDC00 + b));
  return out;
}

// Each byte of a broken sequence is escaped by itself, and decoding resumes at the next byte: E6
// 9D followed by "A" gives two escapes and then a plain A. No input raises an exception.
TEST(HostText, BytesThatAreNotUtf8BecomeEscapesAndComeBackByteForByte) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  };
  // ED B3 A9 would decode to U+DCE9, which is the escape for byte E9. Were it accepted, narrowing
  // would return one byte instead of three, so encoded surrogates count as invalid. Literals such
  // as "a\xBF" "b" are split because a hex escape would otherwise swallow the following b.
  const Case cases[] = {
      {"\x80", Escaped({0x80})},
      {"a\xBF" "b", L"a" + Escaped({0xBF}) + L"b"},
      {"\x80\x80\x80", Escaped({0x80, 0x80, 0x80})},
      {"\xE6\x9D", Escaped({0xE6, 0x9D})},                        // truncated 3-byte sequence
      {"\xE6\x9D" "A", Escaped({0xE6, 0x9D}) + L"A"},             // truncated, then ASCII survives
      {"\xF0\x9F\x98", Escaped({0xF0, 0x9F, 0x98})},              // truncated 4-byte sequence
      {"\xC3", Escaped({0xC3})},                                  // truncated at the end
      {"\xC0\x80", Escaped({0xC0, 0x80})},                        // overlong NUL
      {"\xC1\xBF", Escaped({0xC1, 0xBF})},                        // overlong DEL
      {"\xE0\x80\xAF", Escaped({0xE0, 0x80, 0xAF})},              // overlong "/"
      {"\xF0\x82\x82\xAC", Escaped({0xF0, 0x82, 0x82, 0xAC})},    // overlong euro sign
      {"\xED\xA0\x80", Escaped({0xED, 0xA0, 0x80})},              // encoded high surrogate
      {"\xED\xB3\xA9", Escaped({0xED, 0xB3, 0xA9})},              // an escape's own UTF-8 form
      {"\xED\xBF\xBF", Escaped({0xED, 0xBF, 0xBF})},              // encoded low surrogate
      {"\xF4\x90\x80\x80", Escaped({0xF4, 0x90, 0x80, 0x80})},    // above U+10FFFF
      {"\xFF", Escaped({0xFF})},
      {"\xFE\xFF", Escaped({0xFE, 0xFF})},
      {"\xF8\x88\x80\x80\x80", Escaped({0xF8, 0x88, 0x80, 0x80, 0x80})},  // old 5-byte form
      {"Z\xC3\xBCrich\xFF", L"Z\u00fcrich" + Escaped({0xFF})},
      {"/d/latin\xE9.tif", L"/d/latin" + Escaped({0xE9}) + L".tif"},  // a Latin-1 file name
      {"caf\xE9 \xC3\xA9", L"caf" + Escaped({0xE9}) + L" \u00e9"},     // Latin-1 beside UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::wstring got;
    EXPECT_NO_THROW(got = txt::widen(c.bytes));
    EXPECT_EQ(got, c.wide);
    // The pointer overload stops at a NUL. None of these strings contains one, so both overloads
    // must agree.
    EXPECT_EQ(txt::widen(c.bytes.c_str()), c.wide);
    EXPECT_EQ(txt::twiden(c.bytes), c.wide);
    EXPECT_EQ(txt::UTF8toDefaultWide(c.bytes), c.wide);
    EXPECT_EQ(txt::narrow(got), c.bytes);
    EXPECT_EQ(txt::DefaultWideToUTF8(got), c.bytes);
  }
  // Every byte string of two bytes comes back, valid or not.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The braces make a string of exactly these two bytes, so pairs with a zero byte are covered
      // as well: 65536 pairs in all.
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(txt::narrow(txt::widen(bytes)), bytes) << a << " " << b;
    }
  }
}

TEST(HostText, ValidUtf8RoundTrips) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  };
  // The values sit at the edges of the encoding lengths: U+0080 is the first of two bytes, U+FFFF
  // the last of three and U+10FFFF the last of four. The final entry gives its length explicitly
  // because its NUL would otherwise end the literal early.
  const Case cases[] = {
      {"", L""},
      {"plain ascii ~!", L"plain ascii ~!"},
      {"Z\xC3\xBCrich", L"Z\u00fcrich"},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", L"\u6771\u4eac"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"\xEF\xBF\xBF", L"\uFFFF"},
      {"\xEF\xBF\xBD", kFFFD},
      {"\xC2\x80", L"\u0080"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(txt::widen(c.bytes), c.wide);
    EXPECT_EQ(txt::narrow(c.wide), c.bytes);
    EXPECT_EQ(txt::DefaultWideToUTF8(c.wide), c.bytes);
    EXPECT_EQ(txt::UTF8toDefaultWide(txt::DefaultWideToUTF8(c.wide)), c.wide);
  }
  // The cast selects the char pointer overload, where null counts as empty text.
  EXPECT_EQ(txt::widen(static_cast<const char*>(nullptr)), L"");
}

// Narrowing turns U+DC80 to U+DCFF back into bytes, so the neighbours U+DC7F and U+DD00 test both
// ends of that range. Values above U+10FFFF and negative ones have no UTF-8 form and become the
// replacement, while the letters around them are kept.
TEST(HostText, WideValuesThatAreNotCharactersNarrowToTheReplacement) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Surrogates outside U+DC80 to U+DCFF stand for no byte.
  const wchar_t values[] = {wchar_t(0xD800), wchar_t(0xDBFF), wchar_t(0xDC00), wchar_t(0xDC7F),
                            wchar_t(0xDD00), wchar_t(0xDFFF), wchar_t(0x110000),
                            wchar_t(0x7FFFFFFF), wchar_t(-1)};
  for (wchar_t value : values) {
    SCOPED_TRACE(static_cast<long>(value));
    std::wstring text = L"a";
    // Surrogates cannot be written as universal character names in a literal, so the value is
    // appended as a number.
    text.push_back(value);
    text += L"b";
    EXPECT_EQ(txt::narrow(text), "a" + replacement + "b");
    EXPECT_EQ(txt::DefaultWideToUTF8(text), "a" + replacement + "b");
    EXPECT_EQ(txt::widen(text), text);  // wide to wide leaves the text alone
  }
}

// ---- path expansion ----

class PathExpand : public testing::Test {
 protected:
  // The two real variables are saved first and then unset, so that the tests see the built-in
  // defaults whatever the machine has set. The environment belongs to the whole process, which is
  // why TearDown has to put it back.
  void SetUp() override {
    Save("MORVANE_HOME", savedHome_, hadHome_);
    Save("ARCHM", savedArchM_, hadArchM_);
    setenv("GDALLIB_TEST_A", "/a", 1);
    setenv("GDALLIB_TEST_U", "Z\xC3\xBCrich", 1);
    // The value is the literal text of another reference; it shows whether the result of an
    // expansion is expanded once more.
    setenv("GDALLIB_TEST_REF", "$GDALLIB_TEST_A", 1);
    setenv("GDALLIB_TEST_EMPTY", "", 1);
    unsetenv("GDALLIB_TEST_UNSET");
    unsetenv("MORVANE_HOME");
    unsetenv("ARCHM");
  }
  void TearDown() override {
    Restore("MORVANE_HOME", savedHome_, hadHome_);
    Restore("ARCHM", savedArchM_, hadArchM_);
    for (const char* name : {"GDALLIB_TEST_A", "GDALLIB_TEST_U", "GDALLIB_TEST_REF",
                             "GDALLIB_TEST_EMPTY"})
      unsetenv(name);
  }

 private:
  // Whether the variable existed is kept apart from its value, since set-but-empty and unset have
  // to be restored differently. The value is copied because later setenv calls may invalidate the
  // pointer from getenv.
  static void Save(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    value = v ? v : "";
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::string savedHome_, savedArchM_;
  bool hadHome_ = false, hadArchM_ = false;
};

TEST_F(PathExpand, Table) {
  // The expected defaults come from the library's own functions because they depend on the machine
  // and the install folder. HostDefaults below checks the home folder against a real path.
  const std::wstring home = str_DefaultHome();
  const std::wstring arch = txt::widen(str_DefaultArchM());
  struct Case {
    std::wstring path, expected;
  };
  // A reference that cannot be resolved stays in the path exactly as written, with its dollar sign
  // and braces. Braces also end a name early: ${GDALLIB_TEST_A}x gives /ax, while $GDALLIB_TEST_Ax
  // asks for a different variable. In $$GDALLIB_TEST_A the first dollar starts no name and stays,
  // and the second is expanded to give $/a.
  const Case cases[] = {
      {L"$GDALLIB_TEST_A/x.tif", L"/a/x.tif"},
      {L"${GDALLIB_TEST_A}x.tif", L"/ax.tif"},
      {L"$GDALLIB_TEST_Ax", L"$GDALLIB_TEST_Ax"},  // the longest name is taken, and it is unset
      {L"$GDALLIB_TEST_A.$GDALLIB_TEST_A", L"/a./a"},
      {L"/d/$GDALLIB_TEST_U", L"/d/Z\u00fcrich"},
      {L"$GDALLIB_TEST_REF/x", L"$GDALLIB_TEST_A/x"},  // a value is not expanded again
      {L"$GDALLIB_TEST_UNSET/x", L"$GDALLIB_TEST_UNSET/x"},
      {L"${GDALLIB_TEST_UNSET}/x", L"${GDALLIB_TEST_UNSET}/x"},
      {L"$GDALLIB_TEST_EMPTY/x", L"$GDALLIB_TEST_EMPTY/x"},  // empty counts as unset
      {L"$MORVANE_HOME/etc", home + L"/etc"},
      {L"${MORVANE_HOME}/lib", home + L"/lib"},
      {L"/usr/lib/$ARCHM/gdalplugins", L"/usr/lib/" + arch + L"/gdalplugins"},
      {L"a$", L"a$"},
      {L"$", L"$"},
      {L"$/x", L"$/x"},
      {L"$$GDALLIB_TEST_A", L"$/a"},
      {L"${GDALLIB_TEST_A", L"${GDALLIB_TEST_A"},  // no closing brace
      {L"${}", L"${}"},
      {L"${not-a-name}", L"${not-a-name}"},
      {L"no variables", L"no variables"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(txt::narrow(c.path));
    EXPECT_EQ(str_PathExpand(c.path), c.expected);
  }
}

// The values set here replace the unset state left by SetUp, and TearDown restores the real ones
// even if an expectation fails.
TEST_F(PathExpand, SetVariablesWinOverTheDefaults) {
  setenv("MORVANE_HOME", "/opt/morvane", 1);
  setenv("ARCHM", "aarch64-linux-gnu", 1);
  EXPECT_EQ(str_PathExpand(L"$MORVANE_HOME/etc/$ARCHM"), L"/opt/morvane/etc/aarch64-linux-gnu");
  setenv("MORVANE_HOME", "", 1);  // empty is the same as unset
  EXPECT_EQ(str_PathExpand(L"$MORVANE_HOME"), str_DefaultHome());
}

TEST(HostDefaults, HomeIsTheFolderAboveTheLoadedLibraryFolder) {
  char resolved[PATH_MAX];
  // realpath removes symbolic links and needs the folder to exist, so the comparison is between
  // resolved paths and a missing folder stops the test here.
  ASSERT_NE(realpath(GDALLIB_BINARY_DIR "/home", resolved), nullptr);
  EXPECT_EQ(str_DefaultHome(), txt::widen(std::string(resolved)));
  EXPECT_GT(std::strlen(str_DefaultArchM()), 0u);
}

// ---- file-name parts, comparison, heap, TextU ----

TEST(HostFileName, ExtensionPart) {
  struct Case {
    const wchar_t* path;
    const wchar_t* ext;
  };
  // The extension starts at the last dot of the last path part and includes that dot, so x.tar.gz
  // gives .gz and "name." gives a lone dot. A dot that begins the name does not count, nor does
  // one in a folder name; both slash and backslash separate folders.
  const Case cases[] = {
      {L"a/b.tif", L".tif"},
      {L"b.TIF", L".TIF"},
      {L"/data/x.tar.gz", L".gz"},
      {L"C:\\dir.d\\proxy.URI", L".URI"},
      {L"/data/proxy.uri", L".uri"},
      {L".profile", L""},
      {L"/home/u/.profile", L""},
      {L"/home/u/.hidden.txt", L".txt"},
      {L"dir.d/file", L""},
      {L"dir.d\\file", L""},
      {L"noext", L""},
      {L"name.", L"."},
      {L"", L""},
      {nullptr, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? txt::narrow(c.path) : std::string("(null)"));
    // The function returns a string that the caller owns, so Adopt takes over the block without
    // copying it.
    TextU ext = TextU::Adopt(fnp_FileNameGetExtPart(c.path));
    EXPECT_STREQ(ext.c_str(), c.ext);
  }
}

TEST(HostCompare, EqualIgnoringCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  };
  // "[" and "{" differ by 0x20, just as "A" and "a" do, so a comparison that merely masks that bit
  // would wrongly call them equal. Two nulls are equal, but null and the empty string are not.
  const Case cases[] = {
      {L".uri", L".URI", true},   {L".Uri", L".uRI", true}, {L"", L"", true},
      {L".uri", L".uri ", false}, {L"ab", L"abc", false},   {L"abc", L"ab", false},
      {L"a", L"b", false},        {L"[", L"{", false},      {nullptr, nullptr, true},
      {nullptr, L"", false},      {L"", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? txt::narrow(c.a) : "(null)") + " vs " +
                 (c.b ? txt::narrow(c.b) : "(null)"));
    EXPECT_EQ(str_Eqic(c.a, c.b), c.equal);
  }
}

// 4096 elements of 4 bytes are checked byte by byte, 16384 in all, and the non-zero ones are
// counted so that a failure reports one number.
TEST(HostHeap, CallocZeroFillsAndRefusesOverflow) {
  constexpr std::size_t kCount = 4096;
  auto* block = static_cast<unsigned char*>(msc_HeapCalloc(kCount, sizeof(std::uint32_t)));
  ASSERT_NE(block, nullptr);
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < kCount * sizeof(std::uint32_t); ++i) nonZero += block[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  msc_HeapFree(block);

  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // With a 64-bit size, max / 2 + 1 is 2^63, and twice that wraps to 0. Unchecked, the call would
  // return a tiny block for a huge request. Swapping the arguments shows that the check does not
  // depend on their order, and max times max wraps to 1.
  EXPECT_EQ(msc_HeapCalloc(max / 2 + 1, 2), nullptr);
  EXPECT_EQ(msc_HeapCalloc(2, max / 2 + 1), nullptr);
  EXPECT_EQ(msc_HeapCalloc(max, max), nullptr);
  // Freeing null does nothing, so callers need not test for it.
  msc_HeapFree(nullptr);
}

// The duplicates are blocks of their own on the host heap and are released with msc_HeapFree. A
// null source gives null and not an empty string.
TEST(HostHeap, DuplicatesAreCopies) {
  const char* narrowText = "Z\xC3\xBCrich";
  char* a = str_DuplicateA(narrowText);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, narrowText);
  EXPECT_STREQ(a, narrowText);
  msc_HeapFree(a);
  const wchar_t* wideText = L"\u6771\u4eac";
  wchar_t* w = str_DuplicateW(wideText);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w, wideText);
  EXPECT_STREQ(w, wideText);
  msc_HeapFree(w);
  EXPECT_EQ(str_DuplicateA(nullptr), nullptr);
  EXPECT_EQ(str_DuplicateW(nullptr), nullptr);
}

TEST(HostTextU, Ownership) {
  wchar_t source[] = L"source";
  TextU copied(source);
  EXPECT_NE(copied.c_str(), source);  // a copy, not the caller's buffer
  source[0] = L'X';
  EXPECT_EQ(copied.str(), L"source");

  // After Adopt the block belongs to the TextU, so the test must not free it itself.
  wchar_t* block = str_DuplicateW(L"adopted");
  TextU adopted = TextU::Adopt(block);
  EXPECT_EQ(adopted.c_str(), block);  // taken over, not copied

  TextU copy(adopted);
  EXPECT_NE(copy.c_str(), adopted.c_str());
  EXPECT_EQ(copy.str(), L"adopted");
  // Assignment replaces the old text with a copy, so the two objects never share a block.
  copy = copied;
  EXPECT_EQ(copy.str(), L"source");
  EXPECT_NE(copy.c_str(), copied.c_str());
  // If the old block were released before the source was read, self-assignment would lose the
  // text.
  copy = copy;  // self-assignment keeps the text
  EXPECT_EQ(copy.str(), L"source");

  // A move passes the same block on, as the equal address shows. The source is then empty, yet
  // c_str() still gives a valid empty string and not null.
  TextU moved(std::move(adopted));
  EXPECT_EQ(moved.c_str(), block);
  EXPECT_TRUE(adopted.empty());
  EXPECT_STREQ(adopted.c_str(), L"");

  // Reset drops the current text and returns the address of the internal pointer, for functions
  // that hand back a string through a wchar_t** argument. The slot lies inside the object, so it
  // may be used only while the object lives.
  wchar_t** slot = moved.Reset();
  EXPECT_TRUE(moved.empty());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  *slot = str_DuplicateW(L"filled");  // as a host C function fills it
  EXPECT_EQ(moved.str(), L"filled");

  TextU empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_STREQ(empty.c_str(), L"");
  TextU copyOfEmpty(empty);
  EXPECT_TRUE(copyOfEmpty.empty());
  // An empty string and no string at all both count as empty.
  TextU emptyText(L"");
  EXPECT_TRUE(emptyText.empty());
}

// ---- error exception and report ----

TEST(HostError, ThrowCarriesFileFunctionLineAndMessage) {
  // File and function are fixed when the exception object is made; line and message are added by
  // Throw, which does not return. ToString joins them as function (file:line): message.
  ErrorException error("gdallib/gdaldatasetwrapper", "korlin::gdallib::GDALDatasetWrapper::Open");
  try {
    error.Throw(42, "Could not determine GDAL ID from given URI.");
    ADD_FAILURE() << "Throw returned";
  } catch (const KorlinLog::Exception& caught) {
    EXPECT_EQ(caught.get_File(), "gdallib/gdaldatasetwrapper");
    EXPECT_EQ(caught.get_Function(), "korlin::gdallib::GDALDatasetWrapper::Open");
    EXPECT_EQ(caught.get_LineNum(), 42);
    EXPECT_EQ(caught.get_What(), "Could not determine GDAL ID from given URI.");
    EXPECT_STREQ(caught.what(), "Could not determine GDAL ID from given URI.");
    EXPECT_EQ(caught.ToString(),
              "korlin::gdallib::GDALDatasetWrapper::Open (gdallib/gdaldatasetwrapper:42): "
              "Could not determine GDAL ID from given URI.");
    // The handler names a base class, yet the object caught must still be an ErrorException. This
    // would be null if Throw raised a copy of its base part.
    EXPECT_NE(dynamic_cast<const ErrorException*>(&caught), nullptr);
  }
  EXPECT_THROW(ErrorException("f", "g").Throw(1, "m"), std::exception);
  EXPECT_THROW(ErrorException("f", "g").Throw(1, "m"), KorlinLog::UnthrownException);
}

TEST(HostError, WithoutLocationOrMessage) {
  try {
    // A null message becomes empty text, and a missing file or function gets a placeholder in
    // ToString instead of a null pointer being read.
    ErrorException().Throw(7, nullptr);
  } catch (const ErrorException& caught) {
    EXPECT_EQ(caught.get_What(), "");
    EXPECT_EQ(caught.ToString(), "(unknown function) ((unknown file):7): ");
  }
  // An object can be made in advance, before it is known whether anything will fail; destroying it
  // unraised throws nothing.
  ErrorException unraised("f", nullptr);  // destroyed unraised, without effect
  EXPECT_EQ(unraised.get_Function(), "");
}

// The pattern is to pass GetErrorReport() to a host function and then call Check with the current
// line. Without a report Check returns; after one it throws with the line of that Check, here 12,
// and the text "function: message".
TEST(HostError, CheckRaisesOnlyAfterAReport) {
  ErrorException error("gdallib/gdaldatasetwrapper",
                       "korlin::gdallib::GDALDatasetWrapper::GetGridBoundary");
  EXPECT_NO_THROW(error.Check(10));
  EXPECT_NO_THROW(error.Check(11));
  err_Report(error.GetErrorReport(), "xfr_XFormInvert", "the transform is singular");
  try {
    error.Check(12);
    ADD_FAILURE() << "Check returned after a report";
  } catch (const ErrorException& caught) {
    EXPECT_EQ(caught.get_LineNum(), 12);
    EXPECT_EQ(caught.get_What(), "xfr_XFormInvert: the transform is singular");
    EXPECT_EQ(caught.get_Function(), "korlin::gdallib::GDALDatasetWrapper::GetGridBoundary");
  }

  ErrorException noFunction("f", "g");
  // Without a function name the message stands alone, with no leading colon.
  err_Report(noFunction.GetErrorReport(), nullptr, "bad dictionary");
  try {
    noFunction.Check(3);
    ADD_FAILURE() << "Check returned after a report";
  } catch (const ErrorException& caught) {
    EXPECT_EQ(caught.get_What(), "bad dictionary");
  }
}

// Later failures are often consequences of the first, and a second report leaves the recorded
// function and message untouched.
TEST(HostError, ReportKeepsTheFirstFailure) {
  ErrorReport report;
  EXPECT_FALSE(report.failed);
  err_Report(&report, "mif_FindDesignByName", "no such design");
  err_Report(&report, "mif_ConvertToHost", "later failure");
  EXPECT_TRUE(report.failed);
  EXPECT_EQ(report.function, "mif_FindDesignByName");
  EXPECT_EQ(report.message, "no such design");
  err_Report(nullptr, "f", "m");  // a null report records nothing and does not crash
  // Null texts are stored as empty strings, but the report still counts as failed, so a following
  // Check would raise.
  ErrorReport nulls;
  err_Report(&nulls, nullptr, nullptr);
  EXPECT_TRUE(nulls.failed);
  EXPECT_EQ(nulls.function, "");
  EXPECT_EQ(nulls.message, "");
}

// Throwing and catching by value copy the exception, so location, line and message must all
// survive both copying and assignment.
TEST(HostError, CopiesKeepEverything) {
  ErrorException original("gdallib/gridcoverageidentifiergdal",
                          "korlin::gdallib::GridCoverageIdentifierGDAL::get_Coverages");
  try {
    original.Throw(77, "message");
  } catch (const ErrorException& caught) {
    ErrorException copy(caught);
    EXPECT_EQ(copy.get_File(), "gdallib/gridcoverageidentifiergdal");
    EXPECT_EQ(copy.get_Function(), "korlin::gdallib::GridCoverageIdentifierGDAL::get_Coverages");
    EXPECT_EQ(copy.get_LineNum(), 77);
    EXPECT_EQ(copy.get_What(), "message");
    ErrorException assigned;
    assigned = caught;
    EXPECT_EQ(assigned.ToString(), caught.ToString());
  }
  // The recorded report travels with a copy too.
  ErrorException reported("f", "g");
  err_Report(reported.GetErrorReport(), "xfr_XFormCreateUsingCoeffs", "bad coefficients");
  ErrorException copy(reported);
  // Each object has a report of its own. If a copy pointed to the original's report, a failure
  // recorded through one would show up in the other, and the pointer could outlive its owner.
  EXPECT_NE(copy.GetErrorReport(), reported.GetErrorReport());
  EXPECT_THROW(copy.Check(5), ErrorException);
  // Assignment replaces everything, the location as well: "h" and "i" give way to "f" and "g", and
  // the pending report comes along, so Check on the target raises.
  ErrorException assigned("h", "i");
  assigned = reported;
  EXPECT_EQ(assigned.get_Function(), "g");
  try {
    assigned.Check(6);
    ADD_FAILURE() << "Check returned after a copied report";
  } catch (const ErrorException& caught) {
    EXPECT_EQ(caught.get_What(), "xfr_XFormCreateUsingCoeffs: bad coefficients");
    EXPECT_EQ(caught.get_File(), "f");
  }
}

}  // namespace

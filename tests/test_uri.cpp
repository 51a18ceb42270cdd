// The host URI type: text forms, query items, tag URI parts, file paths, S3 parts, errors.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/common.h"
#include "host/error.h"
#include "host/uri.h"

using urilib::URI;

namespace {

// The name and the date travel as one string joined by a comma. fromTagParts writes the whole
// string into the tag, while getAuthority gives back just the part before the comma.
const std::wstring kEntity = L"gdallib.korlin.example,2019";

// A full identifier URI, with a query of its own, to be carried as a query value.
std::wstring NestedIdentifierText() {
  // The text made here already holds '?', '&', '=' and percent escapes of its own. Carried as a
  // value, it has to be encoded a second time, and reading the outer item must undo exactly one of
  // the two levels.
  URI inner = URI::fromTagParts(kEntity, L"GDALIdentifier");
  inner.addQueryItem(L"id", L"C:\\data\\Z\u00fcrich b.tif");
  inner.addQueryItem(L"config", L"AWS_NO_SIGN_REQUEST=YES");
  return inner.toString();
}

// These serve both as values and as keys, so each text has to survive in either place. The entries
// holding a NUL pass their length, because a wstring built from a bare pointer would stop at the
// first NUL and test a shorter text.
std::vector<std::wstring> NastyTexts() {
  return {
      L"plain",
      L"",
      L"say \"hi\" and 'bye'",
      L"a:b:c",
      L"C:\\data\\sub dir\\a.tif",
      L"a=b",
      L"==",
      L"a&b&&c",
      L"1+2",
      L"+",
      L"100%",
      L"%41%",
      L"%zz",
      L"x#fragment",
      L"?q=1&r=2",
      L"  leading and trailing  ",
      L"line1\nline2\r\nline3\r",
      L"tab\there",
      L"Z\u00fcrich",
      L"\u6771\u4eac",
      L"\U0001F600 emoji",
      L"/vsis3/bucket/dir/x.tif",
      L"s3://b/x.tif?public=true",
      NestedIdentifierText(),
      std::wstring(L"nul\0inside", 11),
      std::wstring(L"\0", 1),
      std::wstring(L"a.tif\0../../etc/passwd", 22),
  };
}

// The URI itself, and the URIs parsed back from its two text forms.
std::vector<std::pair<std::string, URI>> Trips(const URI& uri) {
  // The label goes into SCOPED_TRACE, so a failure tells whether the built object or one of the
  // two parsed ones is wrong. The tests put the same expectations to the three of them, which
  // makes building and parsing agree.
  return {{"built", uri},
          {"toString", URI(uri.toString())},
          {"toEncodedString", URI(uri.toEncodedString())}};
}

// Printable ASCII is 0x20 to 0x7E, so control characters and DEL fail as well as letters beyond
// ASCII. Empty text passes.
bool IsAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

TEST(URIQuery, AnyValueRoundTripsThroughBothTextForms) {
  for (const std::wstring& value : NastyTexts()) {
    URI uri = URI::fromTagParts(kEntity, L"GDALIdentifier");
    uri.addQueryItem(L"id", value);
    // A second item follows the value under test to show that nothing spills over. Written raw,
    // "a&b&&c" would split into further items and "x#fragment" would push "after" into the
    // fragment.
    uri.addQueryItem(L"after", L"x");
    EXPECT_TRUE(IsAscii(uri.toEncodedString())) << txt::narrow(uri.toEncodedString());
    for (const auto& trip : Trips(uri)) {
      SCOPED_TRACE(trip.first + " of value \"" + txt::narrow(value) + "\"");
      EXPECT_EQ(trip.second, uri);
      EXPECT_EQ(trip.second.getQueryItemValue(L"id"), value);
      EXPECT_TRUE(trip.second.hasQueryItem(L"id"));
      // Comparing the whole list also catches a value that was stored twice or cut into several
      // items with the same key, which getQueryItemValue alone would hide.
      EXPECT_EQ(trip.second.getAllQueryItemValues(L"id"), std::vector<std::wstring>{value});
      EXPECT_EQ(trip.second.getQueryItemValue(L"after"), L"x");
      EXPECT_EQ(trip.second.getSpecificItemNonQueryPart(), L"GDALIdentifier");
    }
  }
}

// Percent-encoded bytes that are not UTF-8 read back as the escapes U+DC80 to U+DCFF; the key
// reported is then the one the lookups find.
TEST(URIQuery, KeysThatAreNotUtf8AreFoundAsReported) {
  // %FF and %AA can't start a UTF-8 character, and %C3 is the first byte of a two-byte character
  // whose second byte is absent. The last key is therefore a single escape, U+DCC3.
  const URI uri(L"http://host/p?k%FFey=v%AAal&%C3=x");
  const auto items = uri.getQueryItems();
  // ASSERT rather than EXPECT, since the next check indexes the list and must not run on an empty
  // one.
  ASSERT_EQ(items.size(), 2u);
  // The literals are split because a \x escape takes as many hex digits as follow it. In one
  // piece, the 'e' of "ey" and the 'a' of "al" would be read as part of the character's number.
  EXPECT_EQ(items[0], std::make_pair(std::wstring(L"k\xDCFF" L"ey"), std::wstring(L"v\xDCAA" L"al")));
  for (const auto& item : items) {
    SCOPED_TRACE(txt::narrow(item.first));
    EXPECT_TRUE(uri.hasQueryItem(item.first));
    EXPECT_EQ(uri.getQueryItemValue(item.first), item.second);
    EXPECT_EQ(uri.getAllQueryItemValues(item.first), std::vector<std::wstring>{item.second});
  }
}

TEST(URIQuery, AnyKeyRoundTripsThroughBothTextForms) {
  for (const std::wstring& key : NastyTexts()) {
    // The URI starts with an item of its own, so the added key has to land second and leave the
    // first alone. A raw "a=b" would read back as key "a" with value "b=v", and the empty key must
    // still count as an item.
    URI uri(L"http://host/p?first=1");
    uri.addQueryItem(key, L"v");
    for (const auto& trip : Trips(uri)) {
      SCOPED_TRACE(trip.first + " of key \"" + txt::narrow(key) + "\"");
      EXPECT_TRUE(trip.second.hasQueryItem(key));
      EXPECT_EQ(trip.second.getQueryItemValue(key), key == L"first" ? L"1" : L"v");
      // The count shows that a key holding '&' was not split in two, and it guards the index used
      // in the next check.
      ASSERT_EQ(trip.second.getQueryItems().size(), 2u);
      EXPECT_EQ(trip.second.getQueryItems()[1], std::make_pair(key, std::wstring(L"v")));
    }
  }
}

TEST(URIQuery, TextFormsShowNonAsciiOnlyInToString) {
  URI uri = URI::fromTagParts(kEntity, L"GDALIdentifier");
  uri.addQueryItem(L"id", L"Z\u00fcrich \u6771\u4eac");
  // The space is encoded even in the readable form, because a raw space is refused when the text
  // is parsed again. Only the letters beyond ASCII are shown as they are.
  EXPECT_NE(uri.toString().find(L"Z\u00fcrich%20\u6771\u4eac"), std::wstring::npos)
      << txt::narrow(uri.toString());
  // Non-ASCII letters are written as their UTF-8 bytes, one escape per byte: U+00FC becomes C3 BC,
  // and each of the two ideographs takes three bytes.
  EXPECT_NE(uri.toEncodedString().find(L"Z%C3%BCrich%20%E6%9D%B1%E4%BA%AC"), std::wstring::npos)
      << txt::narrow(uri.toEncodedString());
}

TEST(URIQuery, RepeatedKeysKeepTheirOrder) {
  URI uri = URI::fromTagParts(kEntity, L"GDALIdentifier");
  uri.addQueryItem(L"id", L"/data/x.tif");
  uri.addQueryItem(L"config", L"B=2");
  uri.addQueryItem(L"other", L"o");
  uri.addQueryItem(L"config", L"A=1");
  uri.addQueryItem(L"config", L"B=2");
  // B=2 stands twice on purpose: equal items are not merged, and "other" between the config items
  // shows that items are neither sorted nor grouped by key.
  const std::vector<std::pair<std::wstring, std::wstring>> all = {
      {L"id", L"/data/x.tif"}, {L"config", L"B=2"}, {L"other", L"o"},
      {L"config", L"A=1"},     {L"config", L"B=2"}};
  for (const auto& trip : Trips(uri)) {
    SCOPED_TRACE(trip.first);
    EXPECT_EQ(trip.second.getAllQueryItemValues(L"config"),
              (std::vector<std::wstring>{L"B=2", L"A=1", L"B=2"}));
    EXPECT_EQ(trip.second.getQueryItemValue(L"config"), L"B=2");  // the first one
    EXPECT_EQ(trip.second.getQueryItems(), all);
  }
}

TEST(URIQuery, AbsentAndEmptyItems) {
  // An absent key, a bare "flag" and "empty=" give the same empty value, so hasQueryItem is the
  // way to tell a missing item from an empty one.
  URI uri(L"http://host/p?flag&empty=&full=1");
  EXPECT_FALSE(uri.hasQueryItem(L"absent"));
  EXPECT_EQ(uri.getQueryItemValue(L"absent"), L"");
  EXPECT_TRUE(uri.getAllQueryItemValues(L"absent").empty());
  EXPECT_TRUE(uri.hasQueryItem(L"flag"));
  EXPECT_EQ(uri.getQueryItemValue(L"flag"), L"");
  EXPECT_TRUE(uri.hasQueryItem(L"empty"));
  EXPECT_FALSE(uri.hasQueryItem(L"Full"));  // keys are case-sensitive

  URI built = URI::fromTagParts(kEntity, L"GDALIdentifier");
  EXPECT_FALSE(built.hasQueryItem(L"id"));
  EXPECT_TRUE(built.getQueryItems().empty());
  built.addQueryItem(L"id", L"");
  // The empty value must leave a trace in the text, or the item would vanish when the URI is
  // parsed back.
  EXPECT_TRUE(URI(built.toString()).hasQueryItem(L"id"));
  EXPECT_EQ(URI(built.toString()).getQueryItemValue(L"id"), L"");
}

TEST(URIQuery, PlusIsNotASpace) {
  // Values are percent-decoded only. The form-encoding rule that turns '+' into a space would read
  // a as "1 2" and damage file names that contain a plus.
  URI uri(L"http://host/p?a=1+2&b=x%20y&c=%2B");
  EXPECT_EQ(uri.getQueryItemValue(L"a"), L"1+2");
  EXPECT_EQ(uri.getQueryItemValue(L"b"), L"x y");
  EXPECT_EQ(uri.getQueryItemValue(L"c"), L"+");
}

TEST(URIQuery, AddQueryItemAppendsToTheParsedQueryBeforeTheFragment) {
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  };
  // The separator depends on what is there: '&' after a query with content, '?' where there is no
  // query, and nothing extra after a '?' with an empty query. The item goes in before '#', since
  // text after it would belong to the fragment.
  const Case cases[] = {
      {L"s3://b/x.tif?public=true", L"s3://b/x.tif?public=true&k=v"},
      {L"http://h/p?a=1#frag", L"http://h/p?a=1&k=v#frag"},
      {L"http://h/p#frag", L"http://h/p?k=v#frag"},
      {L"tag:a.example,2019:X?", L"tag:a.example,2019:X?k=v"},
      {L"http://h", L"http://h?k=v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(txt::narrow(c.text));
    URI uri{std::wstring(c.text)};
    uri.addQueryItem(L"k", L"v");
    EXPECT_EQ(uri.toEncodedString(), c.expected);
    EXPECT_EQ(uri.getQueryItemValue(L"k"), L"v");
    // Parsing the text again shows that the separator was right in the written form too, not just
    // in the object's own view of its items.
    EXPECT_EQ(URI(uri.toString()).getQueryItems(), uri.getQueryItems());
  }
}

TEST(URITag, AuthorityDateAndSpecificPart) {
  struct Case {
    std::wstring entity, specific, authority;
  };
  // The authority ends at the comma, and an entity without one is returned whole. The reserved
  // characters in "a b?c#d/e:f%g" and the colon and slash in "odd:name/with slash" are data here,
  // so they must not be taken for the tag's own delimiters.
  const Case cases[] = {
      {L"gdallib.korlin.example,2019", L"GDALIdentifier", L"gdallib.korlin.example"},
      {L"gdallib.korlin.example,2013", L"DatasetNode", L"gdallib.korlin.example"},
      {L"gdallib.korlin.example,2019-01-01", L"GDALIdentifier", L"gdallib.korlin.example"},
      {L"someone@mail.example,2001-06", L"x", L"someone@mail.example"},
      {L"no.date.example", L"x", L"no.date.example"},
      {L"a.example,2019", L"a b?c#d/e:f%g\u00fc", L"a.example"},
      {L"a.example,2019", L"", L"a.example"},
      {L"odd:name/with slash,2019", L"x", L"odd:name/with slash"},
  };
  for (const Case& c : cases) {
    URI built = URI::fromTagParts(c.entity, c.specific);
    // These tags have no query, so a '?' in the text could only come from the specific part. Left
    // raw, it would start a query and cut that part short.
    EXPECT_EQ(built.toEncodedString().find(L'?'), std::wstring::npos);
    for (const auto& trip : Trips(built)) {
      SCOPED_TRACE(trip.first + " of " + txt::narrow(built.toEncodedString()));
      EXPECT_EQ(trip.second.getScheme(), L"tag");
      EXPECT_EQ(trip.second.getAuthority(), c.authority);
      EXPECT_EQ(trip.second.getSpecificItemNonQueryPart(), c.specific);
      EXPECT_TRUE(trip.second.getQueryItems().empty());
    }
  }
  EXPECT_EQ(URI::fromTagParts(L"gdallib.korlin.example,2019", L"GDALIdentifier").toEncodedString(),
            L"tag:gdallib.korlin.example,2019:GDALIdentifier");
}

TEST(URITag, ParsedTagTextKeepsTheDateInTheText) {
  // The escapes are resolved after the query is split: A%3D1 is the single value "A=1", not a
  // further key and value. The date is dropped from the authority but stays in the text, so two
  // tags that differ only by year stay different.
  URI uri(L"tag:gdallib.korlin.example,2013:DatasetNode?id=%2Fdata%2Fx.tif&config=A%3D1");
  EXPECT_EQ(uri.getScheme(), L"tag");
  EXPECT_EQ(uri.getAuthority(), L"gdallib.korlin.example");
  EXPECT_EQ(uri.getSpecificItemNonQueryPart(), L"DatasetNode");
  EXPECT_EQ(uri.getQueryItemValue(L"id"), L"/data/x.tif");
  EXPECT_EQ(uri.getQueryItemValue(L"config"), L"A=1");
  EXPECT_NE(uri.toString().find(L",2013:"), std::wstring::npos);
  // Letter case is kept: the scheme as written, the authority as written.
  URI upper(L"TAG:Gdallib.Korlin.Example,2019:GDALIdentifier");
  EXPECT_EQ(upper.getScheme(), L"TAG");
  EXPECT_EQ(upper.getAuthority(), L"Gdallib.Korlin.Example");
}

TEST(URIFile, PathsRoundTripThroughTheText) {
  struct Case {
    std::wstring path;
    std::wstring encoded;  // the expected encoded text, or empty when not fixed here
  };
  // Drive paths gain a slash and turn their backslashes round, a share's server becomes the host,
  // and a relative path follows "file:" directly. The rows without fixed text guard look-alikes:
  // "/C:/posix/with/colon" must not return as a drive path, "//two/leading/slashes" must not
  // return as a share, and a backslash inside a POSIX name must stay a backslash.
  const Case cases[] = {
      {L"/data/a b.tif", L"file:///data/a%20b.tif"},
      {L"/data/x.tif", L"file:///data/x.tif"},
      {L"C:\\data\\a.tif", L"file:///C:/data/a.tif"},
      {L"d:\\My Data\\Z\u00fcrich.tif", L"file:///d:/My%20Data/Z%C3%BCrich.tif"},
      {L"C:\\", L"file:///C:/"},
      {L"\\\\server\\share\\x.tif", L"file://server/share/x.tif"},
      {L"/vsis3/bucket/dir/x.tif", L"file:///vsis3/bucket/dir/x.tif"},
      {L"/vsimem/x.tif", L"file:///vsimem/x.tif"},
      {L"relative/dir/x.tif", L"file:relative/dir/x.tif"},
      {L"x.tif", L""},
      {L"../up/x.tif", L""},
      {L"relative\\windows\\x.tif", L""},
      {L"", L"file:"},
      {L"/data/100%/a#b?c=d&e.tif", L""},
      {L"/data/\u6771\u4eac/\U0001F600.tif", L""},
      {L"/data/a+b;c,d=e@f:g'h(i)!$~.tif", L""},
      {L"/C:/posix/with/colon", L""},
      {L"//two/leading/slashes", L""},
      {L"/data/back\\slash.tif", L""},
      {L"/data/trailing/", L""},
      {L"$MORVANE_HOME/etc/x.tif", L""},
      // A Latin-1 name: its byte 0xE9 is not UTF-8, so it is carried as a byte (U+DCE9 in the
      // wide text) and written percent-encoded; the IRI form keeps it encoded.
      {txt::widen("/data/latin\xe9.tif"), L"file:///data/latin%E9.tif"},
      {txt::widen("/data/caf\xe9/\xc3\xa9t\xe9.tif"), L"file:///data/caf%E9/%C3%A9t%E9.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + txt::narrow(c.path) + "\"");
    URI uri = URI::fromFile(c.path);
    if (!c.encoded.empty()) {
      EXPECT_EQ(uri.toEncodedString(), c.encoded);
    }
    // The path is read from the built object first, before the loop below reads it again from the
    // parsed texts.
    EXPECT_EQ(txt::narrow(uri.getFilePath()), txt::narrow(c.path));
    for (const auto& trip : Trips(uri)) {
      SCOPED_TRACE(trip.first);
      EXPECT_EQ(trip.second.getScheme(), L"file");
      EXPECT_EQ(trip.second.getFilePath(), c.path);
      EXPECT_TRUE(trip.second.getQueryItems().empty());
    }
  }
}

// A NUL would cut the path short in every C function it reaches, so fromFile refuses it instead
// of naming another file.
TEST(URIFile, PathWithNulIsRefused) {
  for (const std::wstring& path : {std::wstring(L"/data/a.tif\0../../etc/passwd", 28),
                                   std::wstring(L"C:\\x\0y", 6), std::wstring(L"\0", 1)}) {
    // The try block is written out so that the error's message and function can be checked, not
    // just its type. If fromFile returns, ADD_FAILURE reports the URI it made; another exception
    // type escapes and fails the test.
    try {
      URI uri = URI::fromFile(path);
      ADD_FAILURE() << "written as " << txt::narrow(uri.toEncodedString());
    } catch (const ErrorException& error) {
      EXPECT_EQ(error.get_What(), "The path cannot be written as a file URI.");
      EXPECT_EQ(error.get_Function(), "urilib::URI::fromFile");
    }
  }
}

// An encoded NUL reads back as a NUL with what follows it, not as the shorter path before it.
TEST(URIFile, EncodedNulStaysInThePath) {
  // The lengths are counted by hand because the literals hold a NUL: "/data/a.tif" is 11, the NUL
  // 1 and ".uri" 4, so 16. In the drive path the slash after the NUL is still turned into a
  // backslash, so conversion doesn't stop there either.
  EXPECT_EQ(URI(L"file:///data/a.tif%00.uri").getFilePath(), std::wstring(L"/data/a.tif\0.uri", 16));
  EXPECT_EQ(URI(L"file:///C:/d/a%00/b").getFilePath(), std::wstring(L"C:\\d\\a\0\\b", 9));
  EXPECT_EQ(URI(L"file://server/share/a%00b").getFilePath(),
            std::wstring(L"\\\\server\\share\\a\0b", 18));
}

TEST(URIFile, WindowsPathsComeBackWithBackslashes) {
  // A drive path given with forward slashes is normalised, so it doesn't come back letter for
  // letter. A drive letter or a host name selects the backslash form; the other paths keep their
  // slashes.
  EXPECT_EQ(URI::fromFile(L"C:/data/a b.tif").getFilePath(), L"C:\\data\\a b.tif");
  EXPECT_EQ(URI(L"file:///C:/data/a.tif").getFilePath(), L"C:\\data\\a.tif");
  EXPECT_EQ(URI(L"file://server/share/x.tif").getFilePath(), L"\\\\server\\share\\x.tif");
}

TEST(URIFile, FileURIsWrittenByOthers) {
  // One slash, three slashes and the host "localhost" name the same local file, so "localhost"
  // must not become a server in a share path. The scheme is matched without regard to case,
  // although getScheme returns it as written.
  EXPECT_EQ(URI(L"file:///data/a%20b.tif").getFilePath(), L"/data/a b.tif");
  EXPECT_EQ(URI(L"file:/data/x.tif").getFilePath(), L"/data/x.tif");
  EXPECT_EQ(URI(L"file://localhost/data/x.tif").getFilePath(), L"/data/x.tif");
  EXPECT_EQ(URI(L"FILE:///data/x.tif").getFilePath(), L"/data/x.tif");
  // The query and fragment are not part of the path.
  EXPECT_EQ(URI(L"file:///data/x.tif?a=1#f").getFilePath(), L"/data/x.tif");
  // Items added later extend the query, not the path.
  URI withItem = URI::fromFile(L"/data/x.tif");
  withItem.addQueryItem(L"k", L"v");
  EXPECT_EQ(withItem.getFilePath(), L"/data/x.tif");
  // Not a file URI: no local path.
  EXPECT_EQ(URI(L"s3://bucket/x.tif").getFilePath(), L"");
}

TEST(URIHierarchical, S3AndOtherParts) {
  URI s3(L"s3://my.bucket/dir/x.tif?public=true");
  EXPECT_EQ(s3.getScheme(), L"s3");
  EXPECT_EQ(s3.getHost(), L"my.bucket");
  EXPECT_EQ(s3.getAuthority(), L"my.bucket");
  EXPECT_EQ(s3.getPath(), L"/dir/x.tif");
  EXPECT_EQ(s3.getQueryItemValue(L"public"), L"true");

  // getPath decodes its escapes and keeps the leading slash; a bucket with nothing after it gives
  // an empty path, not "/".
  URI spaced(L"s3://bucket/dir%20a/%C3%BC.tif");
  EXPECT_EQ(spaced.getPath(), L"/dir a/\u00fc.tif");
  EXPECT_EQ(URI(L"S3://B/x").getScheme(), L"S3");
  EXPECT_EQ(URI(L"s3://bucket").getPath(), L"");

  // The brackets only delimit an IPv6 address, so getHost leaves them out, along with the user and
  // the port. The text keeps them all, since without brackets the port could not be told from the
  // address.
  URI http(L"http://user@[::1]:8080/a/b?q=1#frag");
  EXPECT_EQ(http.getHost(), L"::1");
  EXPECT_EQ(http.getPath(), L"/a/b");
  EXPECT_EQ(http.getQueryItemValue(L"q"), L"1");
  EXPECT_EQ(http.toString(), L"http://user@[::1]:8080/a/b?q=1#frag");

  // Without "//" there is no authority, and what follows the first colon is the specific part,
  // with its own colon kept. A tag URI differs: its authority is taken out of that part.
  URI opaque(L"urn:isbn:0451450523");
  EXPECT_EQ(opaque.getAuthority(), L"");
  EXPECT_EQ(opaque.getSpecificItemNonQueryPart(), L"isbn:0451450523");
}

TEST(URIText, IriAndEncodedFormsAreOneURI) {
  // Both spellings are compared as one value, so a URI typed with its letters and one copied in
  // encoded form are equal, and each can give the other's text.
  URI raw(L"http://h/Z\u00fcrich/\u6771\u4eac?v=\U0001F600");
  URI encoded(L"http://h/Z%C3%BCrich/%E6%9D%B1%E4%BA%AC?v=%F0%9F%98%80");
  EXPECT_EQ(raw, encoded);
  EXPECT_EQ(raw.toEncodedString(), L"http://h/Z%C3%BCrich/%E6%9D%B1%E4%BA%AC?v=%F0%9F%98%80");
  EXPECT_EQ(encoded.toString(), L"http://h/Z\u00fcrich/\u6771\u4eac?v=\U0001F600");
  EXPECT_EQ(raw.getQueryItemValue(L"v"), L"\U0001F600");
  // Encodings that are not characters an IRI shows stay encoded, so the text trip is exact.
  for (const wchar_t* text :
       {L"http://h/%FF", L"http://h/%ED%A0%80", L"http://h/%C0%80", L"http://h/%c3%bc",
        L"http://h/%C3", L"http://h/%E6%9D", L"http://h/%C2%A0x%C2%9F", L"http://h/%20%41"}) {
    SCOPED_TRACE(txt::narrow(text));
    // The braces matter: with round brackets this line would declare a function with a parameter
    // called text, not an object.
    URI uri{std::wstring(text)};
    // Escapes are kept as written, not decoded and encoded anew. Lower-case %c3%bc would otherwise
    // return in upper case, and %41 would return as a plain A. The others include a stray byte, an
    // encoded surrogate, an overlong form and characters cut short.
    EXPECT_EQ(uri.toEncodedString(), text);
    EXPECT_EQ(URI(uri.toString()), uri);
  }
  // U+00A0 is shown because it lies just above the control range U+0080 to U+009F; U+009F is
  // inside that range and stays encoded.
  EXPECT_EQ(URI(L"http://h/%C2%A0x%C2%9F").toString(), L"http://h/\u00a0x%C2%9F");
}

TEST(URIErrors, MalformedTextRaisesTheHostError) {
  struct Case {
    std::wstring text;
    const char* message;
  };
  const char* malformed = "The text is not a well-formed URI.";
  const char* noScheme = "The URI text has no scheme.";
  // Text that breaks the syntax is malformed, while a well-formed relative reference, the empty
  // text included, fails only for want of a scheme. A raw NUL is malformed even though the escape
  // %00 is accepted in a file URI.
  const Case cases[] = {
      {L"not a uri", malformed},
      {L"", noScheme},
      {L"http://[bad", malformed},
      {L"ht tp://host/x", malformed},
      {L"http://host/a b", malformed},
      {L"1http://host/x", malformed},
      {L"\u00fcber://host", malformed},
      {L"http://host/\n", malformed},
      {L"/only/a/path", noScheme},
      {L"//host/x", noScheme},
      {L"relative/x.tif", noScheme},
      {std::wstring(L"file:///a\0b", 11), malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(txt::narrow(c.text));
    try {
      URI uri{c.text};
      ADD_FAILURE() << "parsed as " << txt::narrow(uri.toEncodedString());
    } catch (const ErrorException& error) {
      EXPECT_EQ(error.get_What(), c.message);
      EXPECT_EQ(error.get_File(), "host/uri");
      EXPECT_EQ(error.get_Function(), "urilib::URI::URI");
      // Only a positive number is asked for, so code can move within the source without breaking
      // the test.
      EXPECT_GT(error.get_LineNum(), 0);
    }
  }
}

TEST(URIValue, CopyMoveAndAssignment) {
  URI original = URI::fromTagParts(kEntity, L"GDALIdentifier");
  original.addQueryItem(L"id", L"a");

  URI copy(original);
  // Changing the copy must leave the original as it was; a copy that shared its contents would
  // show the new item in both.
  copy.addQueryItem(L"config", L"X=1");
  EXPECT_FALSE(original.hasQueryItem(L"config"));
  EXPECT_TRUE(copy.hasQueryItem(L"config"));
  EXPECT_NE(copy, original);

  URI assigned;
  assigned = original;
  EXPECT_EQ(assigned, original);
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(assigned.getQueryItemValue(L"id"), L"a");

  URI moved(std::move(copy));
  EXPECT_EQ(moved.getQueryItemValue(L"config"), L"X=1");
  // The target starts with a value of its own, which the move has to replace entirely.
  URI target(L"http://h/");
  target = std::move(moved);
  EXPECT_EQ(target.getAllQueryItemValues(L"config"), std::vector<std::wstring>{L"X=1"});
  moved = original;  // a moved-from URI takes a new value
  EXPECT_EQ(moved, original);

  // The default URI is a valid empty value and its getters return empty text. It has no text round
  // trip, though: its text is "", which the parsing constructor refuses for having no scheme.
  URI empty;
  EXPECT_EQ(empty, URI());
  EXPECT_EQ(empty.toString(), L"");
  EXPECT_EQ(empty.getScheme(), L"");
  EXPECT_EQ(empty.getFilePath(), L"");
  EXPECT_FALSE(empty.hasQueryItem(L"id"));
  URI copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty, empty);
}

TEST(URIValue, DistinctObjectsOnManyThreads) {
  constexpr int kThreads = 8;
  // One slot per thread, sized before the threads start. Each thread writes only its own element
  // and the vector never grows meanwhile, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; failures
    // is shared by reference.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        // The text differs by thread and pass, for example "/data/t3/ü 7", so a value leaking from
        // another thread's URI would be noticed. The ü and the space make each pass encode and
        // decode.
        std::wstring id = L"/data/t" + std::to_wstring(t) + L"/\u00fc " + std::to_wstring(i);
        URI uri = URI::fromTagParts(kEntity, L"GDALIdentifier");
        uri.addQueryItem(L"id", id);
        uri.addQueryItem(L"config", L"K=" + std::to_wstring(i));
        URI parsed(uri.toString());
        if (parsed.getQueryItemValue(L"id") != id ||
            parsed.getAllQueryItemValues(L"config") !=
                std::vector<std::wstring>{L"K=" + std::to_wstring(i)} ||
            URI::fromFile(id).getFilePath() != id)
          ++failures[t];
      }
    });
  }
  // Joining comes first: it ends the writes to the counters before they are read, and a thread
  // object destroyed while still joinable would terminate the process.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

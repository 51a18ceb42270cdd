// Identifier URI rules: building and reading identifier URIs, input resolution, and applying
// configuration items as thread-local GDAL options.
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdallib/identifieruri.h"
#include "host/common.h"
#include "host/error.h"
#include "support/rasters.h"
#include "support/tempdir.h"

using namespace korlin::gdallib;
using testsupport::FileURI;
using testsupport::TempDir;
using testsupport::WriteProxy;

namespace {

std::wstring Entity(const wchar_t* date) { return std::wstring(TagAuthority) + date; }

urilib::URI Tag(const std::wstring& entity, const std::wstring& specific,
                const std::vector<std::pair<std::wstring, std::wstring>>& items) {
  urilib::URI uri = urilib::URI::fromTagParts(entity, specific);
  for (const auto& item : items) uri.addQueryItem(item.first, item.second);
  return uri;
}

TEST(IdentifierURI, RoundTripKeepsIdentifierAndItemsThroughTextAndParsing) {
  const std::vector<std::wstring> identifiers = {
      L"/data/a.tif",
      LR"(NETCDF:"C:\data\sst.nc":analysed_sst)",
      LR"(HDF5:"/x y/f.h5"://group/var)",
      LR"(\\server\share\dir\f.tif)",
      L"a&b=c d?e#f%41%",
      L"tag:gdallib.korlin.org,2019:GDALIdentifier?id=x&config=A=B",
      L"/vsis3/bucket/dir with space/ü€.tif",
  };
  const std::vector<std::wstring> items = {L"A=B", L"NOEQUALS", L"K==V", L"X=", L"Q=a&b c",
                                           L"A=second"};
  for (const std::wstring& id : identifiers) {
    SCOPED_TRACE(txt::narrow(id));
    const urilib::URI built = BuildIdentifierURI(id, items);
    for (const urilib::URI& uri : {built, urilib::URI(built.toString()),
                                   urilib::URI(built.toEncodedString())}) {
      EXPECT_TRUE(IsIdentifierURI(uri));
      const GDALIdentification got = ExtractIdentification(uri);
      EXPECT_EQ(got.identifier, id);
      EXPECT_EQ(got.configItems, items);
    }
    EXPECT_EQ(built.getScheme(), L"tag");
    EXPECT_EQ(built.getAuthority(), TagAuthority);
    EXPECT_NE(built.toString().find(L",2019:GDALIdentifier"), std::wstring::npos);
  }
}

TEST(IdentifierURI, IdentifierTestIsExactAndIgnoresTheDate) {
  struct Case {
    const char* name;
    urilib::URI uri;
    std::wstring identifier;  // empty: not an identifier
  };
  const std::vector<Case> cases = {
      {"date 2013 passes", Tag(Entity(L",2013"), L"GDALIdentifier", {{L"id", L"x.tif"}}), L"x.tif"},
      {"date 2019", Tag(Entity(L",2019"), L"GDALIdentifier", {{L"id", L"x.tif"}}), L"x.tif"},
      {"scheme in capitals",
       urilib::URI(L"TAG:" + Entity(L",2019") + L":GDALIdentifier?id=x.tif"), L""},
      {"authority in other case",
       Tag(L"GDALLIB.korlin.org,2019", L"GDALIdentifier", {{L"id", L"x.tif"}}), L""},
      {"another authority", Tag(L"example.com,2019", L"GDALIdentifier", {{L"id", L"x.tif"}}), L""},
      {"specific part in other case",
       Tag(Entity(L",2019"), L"gdalidentifier", {{L"id", L"x.tif"}}), L""},
      {"another specific part", Tag(Entity(L",2019"), L"DatasetNode", {{L"id", L"x.tif"}}), L""},
      {"no id, config only", Tag(Entity(L",2019"), L"GDALIdentifier", {{L"config", L"A=B"}}), L""},
      {"empty id", Tag(Entity(L",2019"), L"GDALIdentifier", {{L"id", L""}}), L""},
      {"file URI", FileURI("/data/x.tif"), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractIdentification(c.uri).identifier, c.identifier);
  }
}

TEST(IdentifierURI, SplitAtEveryEqualsSign) {
  const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
      {L"A=B", {L"A", L"B"}},      {L"A=", {L"A", L""}},          {L"=B", {L"", L"B"}},
      {L"AB", {L"AB"}},            {L"A==B", {L"A", L"", L"B"}},  {L"A=B=C", {L"A", L"B", L"C"}},
      {L"", {L""}},                {L" A = B ", {L" A ", L" B "}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAtEquals(c.first), c.second) << txt::narrow(c.first);
}

const char* ThreadLocal(const char* key) { return CPLGetThreadLocalConfigOption(key, nullptr); }

TEST(IdentifierURI, ConfigurationItemsAreAppliedOnlyInTheirScope) {
  struct Case {
    const char* name;
    std::vector<std::wstring> items;
    const char* key;
    const char* during;  // null: not set
  };
  const std::vector<Case> cases = {
      {"one equals sign", {L"GDALLIB_T_A=1"}, "GDALLIB_T_A", "1"},
      {"empty value", {L"GDALLIB_T_A="}, "GDALLIB_T_A", ""},
      {"no equals sign", {L"GDALLIB_T_A"}, "GDALLIB_T_A", nullptr},
      {"two adjacent", {L"GDALLIB_T_A==1"}, "GDALLIB_T_A", nullptr},
      {"two apart", {L"GDALLIB_T_A=1=2"}, "GDALLIB_T_A", nullptr},
      {"duplicate key, later wins", {L"GDALLIB_T_A=1", L"GDALLIB_T_A=2"}, "GDALLIB_T_A", "2"},
      {"refused: runs Python", {L"GDAL_VRT_ENABLE_PYTHON=YES"}, "GDAL_VRT_ENABLE_PYTHON", nullptr},
      {"refused in other case", {L"gdal_http_unsafessl=YES"}, "gdal_http_unsafessl", nullptr},
      {"refused: plug-in folder", {L"GDAL_DRIVER_PATH=/tmp/evil"}, "GDAL_DRIVER_PATH", nullptr},
      {"refused: Python library", {L"PythonSO=/tmp/evil.so"}, "PYTHONSO", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPLSetThreadLocalConfigOption(c.key, "BEFORE");
    {
      ConfigurationScope scope(c.items);
      const char* during = ThreadLocal(c.key);
      if (c.during == nullptr) {
        EXPECT_STREQ(during, "BEFORE");
      } else {
        EXPECT_STREQ(during, c.during);
      }
    }
    // Withdrawing removes the thread-local value of every key set, whatever it was before.
    if (c.during == nullptr) {
      EXPECT_STREQ(ThreadLocal(c.key), "BEFORE");
    } else {
      EXPECT_EQ(ThreadLocal(c.key), nullptr);
    }
    CPLSetThreadLocalConfigOption(c.key, nullptr);
    // Every item travels on unchanged, applied or not.
    EXPECT_EQ(ExtractIdentification(BuildIdentifierURI(L"x.tif", c.items)).configItems, c.items);
  }
}

TEST(IdentifierURI, ScopeRecordsDuplicateKeysAndWithdrawsOnce) {
  ConfigurationScope scope({L"GDALLIB_T_B=1", L"bad", L"GDALLIB_T_B=2", L"GDALLIB_T_C=3"});
  EXPECT_EQ(scope.KeysSet(), (std::vector<std::string>{"GDALLIB_T_B", "GDALLIB_T_B", "GDALLIB_T_C"}));
  EXPECT_STREQ(CPLGetConfigOption("GDALLIB_T_C", nullptr), "3");
  scope.Withdraw();
  EXPECT_TRUE(scope.KeysSet().empty());
  EXPECT_EQ(CPLGetConfigOption("GDALLIB_T_B", nullptr), nullptr);
  EXPECT_EQ(CPLGetConfigOption("GDALLIB_T_C", nullptr), nullptr);
}

TEST(IdentifierURI, InputResolution) {
  TempDir dir;
  const std::string target = dir.file("target.tif");
  const std::string innerProxy = dir.file("inner.uri");
  WriteProxy(innerProxy, "s3://never-followed/x.tif\n");
  WriteProxy(dir.file("toS3.URI"), "  s3://bucket/dir/x.tif?public=true  \n");
  WriteProxy(dir.file("toFile.uri"), txt::narrow(FileURI(target).toString()) + "\n");
  WriteProxy(dir.file("toProxy.uri"), txt::narrow(FileURI(innerProxy).toString()));
  const urilib::URI identifier = BuildIdentifierURI(L"GTIFF_DIR:2:/d/a.tif", {L"A=B", L"bad"});
  WriteProxy(dir.file("toId.Uri"), txt::narrow(identifier.toString()));

  struct Case {
    const char* name;
    urilib::URI uri;
    std::wstring identifier;
    std::vector<std::wstring> items;
  };
  const std::vector<Case> cases = {
      {"file", FileURI("/data/a.tif"), L"/data/a.tif", {}},
      {"file with a variable", FileURI("/x/$ARCHM/a.tif"),
       str_PathExpand(L"/x/$ARCHM/a.tif"), {}},
      {"file query not read", urilib::URI(FileURI("/data/a.tif").toString() + L"?config=A%3DB"),
       L"/data/a.tif", {}},
      {"s3 public=true", urilib::URI(L"s3://bucket/dir/x.tif?public=true"),
       L"/vsis3/bucket/dir/x.tif", {L"AWS_NO_SIGN_REQUEST=YES"}},
      {"s3 public=True", urilib::URI(L"s3://bucket/dir/x.tif?public=True"),
       L"/vsis3/bucket/dir/x.tif", {}},
      {"s3 public=yes", urilib::URI(L"s3://bucket/dir/x.tif?public=yes"),
       L"/vsis3/bucket/dir/x.tif", {}},
      {"s3 own config ignored", urilib::URI(L"s3://bucket/x.tif?config=A%3DB&public=true"),
       L"/vsis3/bucket/x.tif", {L"AWS_NO_SIGN_REQUEST=YES"}},
      {"s3 no query", urilib::URI(L"s3://bucket/x.tif"), L"/vsis3/bucket/x.tif", {}},
      {"identifier", identifier, L"GTIFF_DIR:2:/d/a.tif", {L"A=B", L"bad"}},
      {"capital .URI proxy to s3", FileURI(dir.file("toS3.URI")), L"/vsis3/bucket/dir/x.tif",
       {L"AWS_NO_SIGN_REQUEST=YES"}},
      {"proxy to file", FileURI(dir.file("toFile.uri")), txt::widen(target), {}},
      {"proxy to proxy yields that proxy's path", FileURI(dir.file("toProxy.uri")),
       txt::widen(innerProxy), {}},
      {"proxy to identifier", FileURI(dir.file("toId.Uri")), L"GTIFF_DIR:2:/d/a.tif",
       {L"A=B", L"bad"}},
      {"web page", urilib::URI(L"https://example.com/a.tif"), L"", {}},
      {"tag of another authority", Tag(L"example.com,2019", L"GDALIdentifier", {{L"id", L"x"}}),
       L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GDALIdentification got = ResolveInput(c.uri);
    EXPECT_EQ(got.identifier, c.identifier);
    EXPECT_EQ(got.configItems, c.items);
  }
}

TEST(IdentifierURI, UnreadableProxyFileRaisesHostError) {
  TempDir dir;
  EXPECT_THROW(ResolveInput(FileURI(dir.file("missing.uri"))), ErrorException);
}

TEST(IdentifierURI, GDALIdentifierGoesToGDALAsUTF8) {
  EXPECT_EQ(GDALIdentifierToUTF8(L"/d/\u00fc\u20ac.tif"), "/d/\xc3\xbc\xe2\x82\xac.tif");
}

}  // namespace

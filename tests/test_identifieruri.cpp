// Identifier URI rules: building and reading identifier URIs, input resolution, the allow-list
// of configuration items and applying them as thread-local GDAL options.
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/configitems.h"
#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/identifieruri.h"
#include "host/common.h"
#include "host/error.h"
#include "support/rasters.h"
#include "support/tempdir.h"

using namespace korlin::gdallib;
using testsupport::FileURI;
using testsupport::TempDir;
using testsupport::WriteProxy;

namespace {

// The date comes with its leading comma, so Entity(L",2019") is the library's authority, a comma
// and the year: the tagging entity of a tag URI.
std::wstring Entity(const wchar_t* date) { return std::wstring(TagAuthority) + date; }

// Puts a tag URI together by hand rather than through BuildIdentifierURI, so that a test can leave
// out the id, give an empty one or name another authority. Items are added in the order given,
// with their values unescaped.
urilib::URI Tag(const std::wstring& entity, const std::wstring& specific,
                const std::vector<std::pair<std::wstring, std::wstring>>& items) {
  urilib::URI uri = urilib::URI::fromTagParts(entity, specific);
  for (const auto& item : items) uri.addQueryItem(item.first, item.second);
  return uri;
}

// Builds a URI from each identifier and reads it back with ExtractIdentification. The two must be
// exact inverses, because the URI is what carries the identifier and its configuration items.
TEST(IdentifierURI, RoundTripKeepsIdentifierAndItemsThroughTextAndParsing) {
  // Each text holds characters that mean something in a URI or to GDAL: quotes, backslashes,
  // spaces, '&', '=', '?', '#'. "%41" must come back as those three characters and not as "A", so
  // a percent sign in the identifier has to be escaped too. One identifier is itself an identifier
  // URI with its own id and config, which must stay inside the outer id.
  const std::vector<std::wstring> identifiers = {
      L"/data/a.tif",
      LR"(NETCDF:"C:\data\sst.nc":analysed_sst)",
      LR"(HDF5:"/x y/f.h5"://group/var)",
      LR"(\\server\share\dir\f.tif)",
      L"a&b=c d?e#f%41%",
      L"tag:gdallib.korlin.org,2019:GDALIdentifier?id=x&config=A=B",
      L"/vsis3/bucket/dir with space/ü€.tif",
  };
  // The lists are compared as whole vectors, so order and repeats count: "A=B" and the later
  // "A=second" must both survive, in that order. Items that could not be applied, such as
  // "NOEQUALS" and "K==V", are carried as well; building and reading do not judge them.
  const std::vector<std::wstring> items = {L"A=B", L"NOEQUALS", L"K==V", L"X=", L"Q=a&b c",
                                           L"A=second"};
  for (const std::wstring& id : identifiers) {
    SCOPED_TRACE(txt::narrow(id));
    const urilib::URI built = BuildIdentifierURI(id, items);
    // The same URI in three forms: as built, parsed again from its display text, and parsed again
    // from its encoded text. Either text may be stored and read later, so neither may lose or
    // alter anything.
    for (const urilib::URI& uri : {built, urilib::URI(built.toString()),
                                   urilib::URI(built.toEncodedString())}) {
      EXPECT_TRUE(IsIdentifierURI(uri));
      const GDALIdentification got = ExtractIdentification(uri);
      EXPECT_EQ(got.identifier, id);
      EXPECT_EQ(got.configItems, items);
    }
    EXPECT_EQ(built.getScheme(), L"tag");
    EXPECT_EQ(built.getAuthority(), TagAuthority);
    // The date and specific part are fixed in what is built. Reading ignores the date, so only
    // this line would notice a change of it.
    EXPECT_NE(built.toString().find(L",2019:GDALIdentifier"), std::wstring::npos);
  }
}

// The public way for hosts is the library's own URI, and it is checked when opened as any other.
TEST(IdentifierURI, PublicIdentifierURIIsTheLibrarysAndIsCheckedWhenOpened) {
  const std::vector<std::wstring> items = {L"GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR", L"X=1"};
  for (const std::wstring& id :
       {std::wstring(L"/vsizip//d/tiles.zip/a.tif"), std::wstring(LR"(NETCDF:"/d/a.nc":sst)")}) {
    SCOPED_TRACE(txt::narrow(id));
    EXPECT_EQ(GridCoverageIdentifierGDAL::IdentifierURI(id, items).toString(),
              BuildIdentifierURI(id, items).toString());
    // Leaving out the items must give the same text as an empty list, with no config entry added.
    EXPECT_EQ(GridCoverageIdentifierGDAL::IdentifierURI(id).toString(),
              BuildIdentifierURI(id, {}).toString());
  }
  // Building does not judge the identifier: a URI for a memory file is made without complaint, and
  // the refusal comes only when get_Coverages opens it.
  const urilib::URI refused = GridCoverageIdentifierGDAL::IdentifierURI(L"/vsimem/a.tif");
  // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE is
  // reached only if the call returns without throwing.
  try {
    GridCoverageIdentifierGDAL().get_Coverages(refused);
    ADD_FAILURE() << "a memory file was opened from a URI";
  } catch (const ErrorException& error) {
    EXPECT_EQ(error.get_What(), korlin::gdallib::kRefusedIdentifierMessage);
  }
}

// Everything but the date is compared exactly, including letter case. A URI that fails the test
// gives an empty identifier and no exception, so callers tell the two apart by emptiness.
TEST(IdentifierURI, IdentifierTestIsExactAndIgnoresTheDate) {
  struct Case {
    const char* name;
    urilib::URI uri;
    std::wstring identifier;  // empty: not an identifier
  };
  // Each refused case departs from a valid URI in one respect, so a failure points to the rule
  // that broke. The scheme in capitals is written as text because Tag takes no scheme. An id that
  // is absent and one that is empty come to the same result.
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

// Nothing is trimmed, merged or dropped: n equals signs give n + 1 parts. "A==B" has two signs and
// gives "A", "" and "B"; the empty text has none and gives one empty part, not an empty list.
TEST(IdentifierURI, SplitAtEveryEqualsSign) {
  const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
      {L"A=B", {L"A", L"B"}},      {L"A=", {L"A", L""}},          {L"=B", {L"", L"B"}},
      {L"AB", {L"AB"}},            {L"A==B", {L"A", L"", L"B"}},  {L"A=B=C", {L"A", L"B", L"C"}},
      {L"", {L""}},                {L" A = B ", {L" A ", L" B "}},
  };
  // The input is added to the failure message, since the cases carry no names of their own.
  for (const auto& c : cases) EXPECT_EQ(SplitAtEquals(c.first), c.second) << txt::narrow(c.first);
}

// Reads only the calling thread's own setting, not the process-wide option or the environment, and
// gives null when the thread has none. CPLGetConfigOption would mix these sources and blur what
// the scope itself did.
const char* ThreadLocal(const char* key) { return CPLGetThreadLocalConfigOption(key, nullptr); }

// Items go through the allow-list and are put in force by the one scope, which gives every key
// back the thread-local value it had, also a key the host had set on the thread itself.
TEST(IdentifierURI, ConfigurationItemsAreAppliedOnlyInTheirScope) {
  struct Case {
    const char* name;
    std::vector<std::wstring> items;
    const char* key;
    const char* during;  // null: not applied
  };
  // Only an item with exactly one '=' is applied. Keys match in either letter case, so
  // "aws_region=eu-west-2" replaces the earlier "AWS_REGION" value. The NUL cases pass a length,
  // since a plain literal would be cut at the NUL: "AWS_REGION", NUL, "x=" and "eu-west-1" are 10
  // + 1 + 2 + 9 = 22 characters, and "AWS_REGION=eu", NUL and "x" are 15.
  const std::vector<Case> cases = {
      {"one equals sign", {L"AWS_REGION=eu-west-1"}, "AWS_REGION", "eu-west-1"},
      {"no equals sign", {L"AWS_REGION"}, "AWS_REGION", nullptr},
      {"two adjacent", {L"AWS_REGION==eu-west-1"}, "AWS_REGION", nullptr},
      {"two apart", {L"AWS_REGION=eu=west"}, "AWS_REGION", nullptr},
      {"duplicate key, later wins", {L"AWS_REGION=eu-west-1", L"aws_region=eu-west-2"},
       "AWS_REGION", "eu-west-2"},
      {"a key off the list", {L"GDAL_VRT_ENABLE_PYTHON=YES"}, "GDAL_VRT_ENABLE_PYTHON", nullptr},
      {"off the list in other case", {L"gdal_http_unsafessl=YES"}, "GDAL_HTTP_UNSAFESSL", nullptr},
      {"plug-in folder", {L"GDAL_DRIVER_PATH=/tmp/evil"}, "GDAL_DRIVER_PATH", nullptr},
      // GDAL would see the key only up to the NUL.
      {"NUL after an allowed key", {std::wstring(L"AWS_REGION\0x=eu-west-1", 22)}, "AWS_REGION",
       nullptr},
      {"NUL in the value", {std::wstring(L"AWS_REGION=eu\0x", 15)}, "AWS_REGION", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker value set beforehand separates three outcomes: the item applied, the item left
    // alone, and the key wrongly cleared. With no earlier value the last two would look the same.
    CPLSetThreadLocalConfigOption(c.key, "BEFORE");
    {
      const DatasetSettings settings = DatasetSettings::Resolve("/d/x.tif", c.items);
      // The scope needs a name: an unnamed temporary would end at the semicolon, before the check
      // below. Being declared after the settings, it also ends before they do.
      const SettingsInForce scope(settings);
      EXPECT_STREQ(ThreadLocal(c.key), c.during != nullptr ? c.during : "BEFORE");
    }
    // Checked after the block has closed: the marker must be back whether or not the item was
    // applied.
    EXPECT_STREQ(ThreadLocal(c.key), "BEFORE");
    // Removes the marker, as thread-local options outlive the test and would otherwise reach later
    // cases and tests on this thread.
    CPLSetThreadLocalConfigOption(c.key, nullptr);
    // Every item travels on unchanged, applied or not.
    EXPECT_EQ(ExtractIdentification(BuildIdentifierURI(L"x.tif", c.items)).configItems, c.items);
  }
}

// The allow-list and its value checks. `bound` is the value in force without the item.
TEST(IdentifierURI, AllowListChecksEveryValue) {
  struct Case {
    const char* key;
    const char* value;
    const char* bound;
    bool applied;
  };
  // Numbers are judged against the bound. With a bound of 1048576, 65536 ingested bytes are
  // allowed; with 32768 they are not; with none, 16384 is the last value to pass. For
  // GDAL_HTTP_LOW_SPEED_LIMIT the direction turns round: 100 over a bound of 1 passes, since a
  // higher minimum speed gives up sooner. Zero is refused where it means no limit, but passes for
  // GDAL_HTTP_MAX_RETRY, where it means no retries. Fractions pass for the retry delay, as with
  // 0.25, but not for the connect time-out, and exponents such as 1e-3 are refused.
  const std::vector<Case> cases = {
      {"AWS_NO_SIGN_REQUEST", "YES", nullptr, true},
      {"aws_no_sign_request", "yes", nullptr, true},
      // Signing where the host reads unsigned sends its keys and session token: never.
      {"AWS_NO_SIGN_REQUEST", "NO", nullptr, false},
      {"aws_no_sign_request", "no", nullptr, false},
      {"AWS_NO_SIGN_REQUEST", "1", nullptr, false},
      {"AWS_REGION", "us-gov-west-1", nullptr, true},
      {"AWS_DEFAULT_REGION", "eu-central-1", nullptr, true},
      {"AWS_REGION", "evil.example.com", nullptr, false},  // part of the S3 host name
      {"AWS_REGION", "x/../y", nullptr, false},
      {"AWS_REGION", "EU-WEST-1", nullptr, false},
      {"AWS_REGION", "eu--west", nullptr, false},
      {"AWS_REQUEST_PAYER", "requester", nullptr, false},  // the host would pay
      {"AWS_REQUEST_PAYER", "owner", nullptr, false},
      {"AWS_VIRTUAL_HOSTING", "FALSE", nullptr, true},
      {"AWS_VIRTUAL_HOSTING", "NO", nullptr, false},
      {"GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR", nullptr, true},
      {"GDAL_DISABLE_READDIR_ON_OPEN", "/tmp", nullptr, false},
      {"CPL_VSIL_CURL_ALLOWED_EXTENSIONS", ".tif,.TIF,{noext}", nullptr, true},
      {"CPL_VSIL_CURL_ALLOWED_EXTENSIONS", ".tif,", nullptr, false},
      {"CPL_VSIL_CURL_ALLOWED_EXTENSIONS", "/etc/passwd", nullptr, false},
      {"CPL_VSIL_CURL_USE_HEAD", "NO", nullptr, true},
      // The first read: at most what GDAL fetches anyway (16 KiB), or the host's larger value.
      {"GDAL_INGESTED_BYTES_AT_OPEN", "16384", nullptr, true},
      {"GDAL_INGESTED_BYTES_AT_OPEN", "16385", nullptr, false},
      {"GDAL_INGESTED_BYTES_AT_OPEN", "1048576", nullptr, false},
      {"GDAL_INGESTED_BYTES_AT_OPEN", "65536", "1048576", true},
      {"GDAL_INGESTED_BYTES_AT_OPEN", "65536", "32768", false},
      {"GDAL_INGESTED_BYTES_AT_OPEN", "0", nullptr, false},
      {"GTIFF_REPORT_COMPD_CS", "YES", nullptr, true},
      {"GTIFF_HONOUR_NEGATIVE_SCALEY", "NO", nullptr, true},
      {"GDAL_NETCDF_BOTTOMUP", "NO", nullptr, true},
      {"GDAL_PAM_ENABLED", "NO", nullptr, true},
      {"GDAL_PAM_ENABLED", "YES", nullptr, false},
      // Time-outs and retries: shorter than the bound in force, never longer or unbounded.
      {"GDAL_HTTP_LOW_SPEED_TIME", "5", "10", true},
      {"GDAL_HTTP_LOW_SPEED_TIME", "10", "10", true},
      {"GDAL_HTTP_LOW_SPEED_TIME", "11", "10", false},
      {"GDAL_HTTP_LOW_SPEED_TIME", "0", "10", false},  // 0 switches the limit off
      {"GDAL_HTTP_LOW_SPEED_TIME", "100", "0", true},  // the host has none: any limit shortens
      {"GDAL_HTTP_CONNECTTIMEOUT", "3", "10", true},
      {"GDAL_HTTP_CONNECTTIMEOUT", "0", "10", false},   // 0 is curl's own 300 s
      {"GDAL_HTTP_CONNECTTIMEOUT", "0.5", "10", false},
      {"GDAL_HTTP_TIMEOUT", "60", nullptr, true},
      {"GDAL_HTTP_TIMEOUT", "60", "30", false},
      {"GDAL_HTTP_LOW_SPEED_LIMIT", "100", "1", true},
      {"GDAL_HTTP_LOW_SPEED_LIMIT", "0", "1", false},
      {"GDAL_HTTP_MAX_RETRY", "0", "2", true},
      {"GDAL_HTTP_MAX_RETRY", "3", "2", false},
      {"GDAL_HTTP_MAX_RETRY", "-1", "2", false},
      {"GDAL_HTTP_RETRY_DELAY", "0.25", "0.5", true},
      {"GDAL_HTTP_RETRY_DELAY", "30", "0.5", false},
      {"GDAL_HTTP_RETRY_DELAY", "1e-3", "0.5", false},
      // Off the list: they write files, load code, send files or credentials elsewhere.
      {"CPL_LOG", "/tmp/x", nullptr, false},
      {"CPL_DEBUG", "ON", nullptr, false},
      {"OGR_SQLITE_LOAD_EXTENSIONS", "/tmp/x.so", nullptr, false},
      {"GDAL_HTTP_HEADER_FILE", "/etc/passwd", nullptr, false},
      {"AWS_S3_ENDPOINT", "127.0.0.1:1", nullptr, false},
      {"GDAL_HTTP_PROXY", "127.0.0.1:1", nullptr, false},
      {"AWS_CONFIG_FILE", "/tmp/c", nullptr, false},
      {"AWS_PROFILE", "other", nullptr, false},
      {"CURL_CA_BUNDLE", "/tmp/ca.pem", nullptr, false},
      {"GDAL_CACHEMAX", "1", nullptr, false},
  };
  for (const Case& c : cases) {
    // A null bound is printed as "none", because streaming a null character pointer is undefined.
    EXPECT_EQ(IsAppliedConfigItem(c.key, c.value, c.bound), c.applied)
        << c.key << "=" << c.value << " (bound " << (c.bound ? c.bound : "none") << ")";
  }
}

// ResolveInput turns a file, s3, identifier or proxy URI into a GDAL identifier with its items.
// Input it does not accept gives an empty identifier and no items rather than an exception.
TEST(IdentifierURI, InputResolution) {
  TempDir dir;
  // Only the path is used and no such file is made: resolving a proxy does not need its target to
  // exist.
  const std::string target = dir.file("target.tif");
  const std::string innerProxy = dir.file("inner.uri");
  // The bucket name must not turn up in any result; if it does, a second proxy was followed.
  WriteProxy(innerProxy, "s3://never-followed/x.tif\n");
  // The blanks around the URI and the line end must be dropped before it is parsed. The proxies
  // here are named .URI, .uri and .Uri because the extension counts in any letter case.
  WriteProxy(dir.file("toS3.URI"), "  s3://bucket/dir/x.tif?public=true  \n");
  WriteProxy(dir.file("toFile.uri"), txt::narrow(FileURI(target).toString()) + "\n");
  WriteProxy(dir.file("toProxy.uri"), txt::narrow(FileURI(innerProxy).toString()));
  // "bad" has no equals sign and would not be applied, yet resolving must hand it on unchanged,
  // both directly and through a proxy.
  const urilib::URI identifier = BuildIdentifierURI(L"GTIFF_DIR:2:/d/a.tif", {L"A=B", L"bad"});
  WriteProxy(dir.file("toId.Uri"), txt::narrow(identifier.toString()));

  struct Case {
    const char* name;
    urilib::URI uri;
    std::wstring identifier;
    std::vector<std::wstring> items;
  };
  // For s3 the bucket and key go behind /vsis3/, and only the exact text public=true adds
  // AWS_NO_SIGN_REQUEST=YES; "True" and "yes" add nothing. A config entry is read from identifier
  // URIs alone, not from file or s3 queries. Proxies are followed one step: toProxy.uri yields the
  // path of inner.uri, not what that file says. The expected path with a variable comes from
  // str_PathExpand, so it holds whatever the environment contains. "/d/a.tif", a NUL and "x" make
  // the length of 10.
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
      // GDAL would open the file named by the text before the NUL (here a real proxy file).
      {"file path with NUL", urilib::URI(FileURI(dir.file("toS3.URI")).toString() + L"%00.tif"),
       L"", {}},
      {"proxy path with NUL", urilib::URI(FileURI(dir.file("toFile.uri")).toString() + L"%00x.uri"),
       L"", {}},
      {"identifier with NUL", BuildIdentifierURI(std::wstring(L"/d/a.tif\0x", 10), {L"A=B"}),
       L"", {}},
      {"s3 key with NUL", urilib::URI(L"s3://bucket/x.tif%00y"), L"", {}},
      {"tag of another authority", Tag(L"example.com,2019", L"GDALIdentifier", {{L"id", L"x"}}),
       L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GDALIdentification got = ResolveInput(c.uri);
    EXPECT_EQ(got.identifier, c.identifier);
    // Checked for refused input too: the identifier with a NUL was built with "A=B", and that item
    // must go along with the identifier.
    EXPECT_EQ(got.configItems, c.items);
  }
}

// Which GDAL identifiers the library opens: dataset names, never inline documents, standard
// input, memory files, parts of files or connection strings.
TEST(IdentifierURI, OnlyDatasetNamesAreOpenable) {
  struct Case {
    const char* name;
    bool openable;
  };
  // The pairs mark where each rule ends. "/vsimem/" counts at the start of a name or nested in
  // another prefix, so a local /data/vsimem/ folder passes, while "/vsistdin" is refused even in
  // the middle of a local path. ".." is refused only as a whole path component of a network path:
  // "/vsis3/b/a..b.tif" and the local "/data/../other/a.tif" both pass. Sub-dataset and archive
  // forms are judged by the path inside them, so GTIFF_DIR passes with a plain file and fails with
  // a memory file.
  const std::vector<Case> cases = {
      {"/data/a.tif", true},
      {"data/a.tif", true},
      {"/data/vsimem/a.tif", true},  // a local folder named like a prefix
      {"/vsis3/b/dir/a.tif", true},
      {"/vsigs/b/a.tif", true},
      {"/vsiaz/c/a.tif", true},
      {"/vsicurl/https://example.com/a.tif", true},
      {"/vsizip//data/a.zip/x.tif", true},
      {"/vsizip/{/data/a.zip}/x.tif", true},
      {"/vsitar//vsis3/b/a.tar/x.tif", true},
      {"/vsigzip//data/a.tif.gz", true},
      {"NETCDF:\"/data/a.nc\":sst", true},
      {"netcdf:/data/a.nc:sst", true},
      {"HDF5:\"/vsis3/b/a.h5\"://grp/var", true},
      {"GTIFF_DIR:2:/data/a.tif", true},
      {"GPKG:/data/a.gpkg:tiles", true},
      {"HDF4_EOS:EOS_GRID:\"/data/a.hdf\":grid:field", true},
      {"/data/../other/a.tif", true},  // local paths stay as they are
      // inline XML, also after spaces, behind a folder name or inside a sub-dataset name
      {"<VRTDataset rasterXSize=\"1\" rasterYSize=\"1\"></VRTDataset>", false},
      {"   <VRTDataset/>", false},
      {"/data/<VRTDataset/>", false},
      {"<GDAL_WMS><Service name=\"TMS\"/></GDAL_WMS>", false},
      {"GTIFF_DIR:1:<VRTDataset/>", false},
      // standard input and parts of files, wherever they stand
      {"/vsistdin/", false},
      {"/vsistdin", false},
      {"GTIFF_DIR:1:/vsistdin/", false},
      {"NETCDF:\"/vsistdin/\":x", false},
      {"/vsizip//vsistdin/", false},
      {"/data/vsistdin/a.tif", false},
      {"/vsisubfile/0_100,/data/a.tif", false},
      {"/vsigzip//vsisubfile/0_100,/data/a.gz", false},
      // the host's memory files, assembled files, streams, option forms
      {"/vsimem/a.tif", false},
      {"GTIFF_DIR:1:/vsimem/a.tif", false},
      {"NETCDF:\"/vsimem/a.nc\":x", false},
      {"/vsizip/{/vsimem/a.zip}/x.tif", false},
      {"/vsizip//vsimem/a.zip/x.tif", false},
      {"/vsisparse//data/a.xml", false},
      {"/vsicrypt/key=k,file=/data/a.tif", false},
      {"/vsicurl?url=http://example.com/a.tif&header_file=/etc/passwd", false},
      {"/vsis3_streaming/b/a.tif", false},
      {"/vsistdout/", false},
      {"/vsihdfs/hdfs://h/a.tif", false},
      {"/vsicurl/file:///etc/passwd", false},
      {"/vsicurl/gopher://127.0.0.1:6379/x", false},
      // connection strings and other prefixes
      {"MEM:::DATAPOINTER=0x1234,PIXELS=10,LINES=10", false},
      {"PG:dbname=x", false},
      {"MYSQL:db,user=u", false},
      {"WMS:http://example.com/wms", false},
      {"JPEG_SUBFILE:Q1,0,100,/data/a.jpg", false},
      {"http://example.com/a.tif", false},
      // ".." in network paths would leave the bucket
      {"/vsis3/b/../other/a.tif", false},
      {"/vsis3/b/dir/../../other/a.tif", false},
      {"NETCDF:\"/vsis3/b/../c/a.nc\":x", false},
      {"/vsizip//vsis3/b/../c/a.zip/x.tif", false},
      {"/vsis3/b/a..b.tif", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableIdentifier(c.name), c.openable) << c.name;
  // Kept out of the table, whose names are C strings and would end at the NUL. The length of 13 is
  // 11 characters of path, the NUL and "x"; the whole string must be judged, not the part GDAL
  // would see.
  EXPECT_FALSE(IsOpenableIdentifier(std::string("/data/a.tif\0x", 13)));
}

// Unlike input that is not accepted, which resolves to an empty identifier, a proxy that cannot be
// read is an error. The folder is new and empty, so missing.uri is certain not to exist.
TEST(IdentifierURI, UnreadableProxyFileRaisesHostError) {
  TempDir dir;
  EXPECT_THROW(ResolveInput(FileURI(dir.file("missing.uri"))), ErrorException);
}

TEST(IdentifierURI, GDALIdentifierGoesToGDALAsUTF8) {
  // U+00FC becomes the two bytes c3 bc and U+20AC the three bytes e2 82 ac. Escapes on both sides
  // keep the check independent of the encoding in which the source is read.
  EXPECT_EQ(GDALIdentifierToUTF8(L"/d/\u00fc\u20ac.tif"), "/d/\xc3\xbc\xe2\x82\xac.tif");
}

}  // namespace

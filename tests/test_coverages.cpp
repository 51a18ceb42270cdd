// Coverage identification and the dataset wrapper over real files made with GDAL.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "host/common.h"
#include "host/error.h"
#include "support/errors.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

// URIs in failure messages as their text.
namespace urilib {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// URI itself; in the unnamed namespace below it would not be found. It serves vectors of URIs too,
// since their elements are printed one by one.
void PrintTo(const URI& uri, std::ostream* out) { *out << txt::narrow(uri.toString()); }
}  // namespace urilib

using namespace korlin::gdallib;
using testsupport::FileURI;
using testsupport::TempDir;

namespace {

// Shared by the tests below. It is const, so they can call just its const methods, and it has
// static storage, which is why lambdas with an empty capture list can use it.
const GridCoverageIdentifierGDAL identifier;

// Reduces URIs to the GDAL names they carry, in the same order and with duplicates kept.
// Configuration items drop out, so a comparison through this function proves nothing about them; a
// test that cares has to look at the URIs.
std::vector<std::wstring> Ids(const std::vector<urilib::URI>& uris) {
  std::vector<std::wstring> ids;
  for (const urilib::URI& uri : uris) ids.push_back(ExtractIdentification(uri).identifier);
  return ids;
}

using testsupport::ErrorOf;

// Test paths are narrow strings and identifiers are wide ones, so an expected name is put together
// narrow and widened as a whole.
std::wstring W(const std::string& s) { return txt::widen(s); }

// A file without sub-datasets is followed in a circle: from its URI to its one coverage, and from
// that coverage back to the same URI. The identifier is the bare path, with no driver prefix such
// as GTIFF_DIR.
TEST(Coverages, SingleGeoTiffIsItsOwnCoverageAndDataset) {
  TempDir dir;
  const std::string path = dir.file("single.tif");
  testsupport::MakeGTiff(path, 2);
  const urilib::URI file = FileURI(path);

  const std::vector<urilib::URI> coverages = identifier.get_Coverages(file);
  ASSERT_EQ(coverages.size(), 1u);
  EXPECT_EQ(Ids(coverages), std::vector<std::wstring>{W(path)});
  // The file URI brought no configuration items, so the identifier must not gain any.
  EXPECT_TRUE(coverages[0].getAllQueryItemValues(L"config").empty());
  EXPECT_EQ(identifier.get_DefaultCoverage(file), coverages[0]);
  EXPECT_EQ(identifier.get_Datasets(coverages[0]), std::vector<urilib::URI>{file});
  EXPECT_EQ(identifier.get_Datasets(file), std::vector<urilib::URI>{file});

  GDALDatasetWrapper wrapper;
  wrapper.Open(file);
  EXPECT_EQ(wrapper.GetRasterCount(), 2);
  // Bands count from 1. With two bands, 0 and 3 are the nearest numbers out of range on either
  // side, and both give a null pointer, not a host error.
  EXPECT_EQ(wrapper.GetRasterBand(0), nullptr);
  EXPECT_EQ(wrapper.GetRasterBand(3), nullptr);
  ASSERT_NE(wrapper.GetRasterBand(1), nullptr);
  EXPECT_EQ(wrapper.GetRasterBand(1)->GetBand(), 1);
  EXPECT_EQ(wrapper.GetDriverTitle(), L"GeoTIFF");  // the long name, not "GTiff"
}

// A file name that is not UTF-8 (Latin-1 "\xe9") reaches GDAL with its own bytes and comes back
// with them in every answer: the coverage's identifier, its URIs, the wrapper's file list.
TEST(Coverages, NameThatIsNotUtf8KeepsItsBytes) {
  TempDir dir;
  const std::string path = dir.file("latin\xe9.tif");
  testsupport::MakeGTiff(path, 1);
  const urilib::URI file = FileURI(path);
  // %E9 is the file's own byte. Had the name been converted from Latin-1 to UTF-8 on the way, the
  // text would hold %C3%A9 here and GDAL would look for another file.
  EXPECT_NE(file.toEncodedString().find(L"latin%E9.tif"), std::wstring::npos);

  const std::vector<urilib::URI> coverages = identifier.get_Coverages(file);
  ASSERT_EQ(coverages.size(), 1u);
  EXPECT_EQ(txt::narrow(ExtractIdentification(coverages[0]).identifier), path);
  EXPECT_NE(coverages[0].toString().find(L"latin%E9.tif"), std::wstring::npos);
  // The identifier URI's text, parsed again, names the same file.
  const urilib::URI reparsed(coverages[0].toString());
  EXPECT_EQ(txt::narrow(identifier.get_DisplayName(reparsed)), path);
  EXPECT_EQ(identifier.get_Datasets(reparsed), std::vector<urilib::URI>{file});
  EXPECT_EQ(identifier.get_Attributes(reparsed).size(), 1u);

  GDALDatasetWrapper wrapper;
  wrapper.Open(reparsed);
  EXPECT_EQ(wrapper.GetRasterCount(), 1);
  std::vector<std::string> files;
  for (const std::wstring& f : wrapper.GetFileList()) files.push_back(txt::narrow(f));
  EXPECT_EQ(files, std::vector<std::string>{path});
}

TEST(Coverages, MultiPageGeoTiffListsPagesInGdalOrder) {
  TempDir dir;
  const std::string path = dir.file("pages.tif");
  testsupport::MakeMultiPageGTiff(path, 3);
  const urilib::URI file = FileURI(path);

  const std::vector<urilib::URI> coverages = identifier.get_Coverages(file);
  // GDAL numbers the directories of a TIFF from 1, and the path follows the second colon without
  // quotes.
  EXPECT_EQ(Ids(coverages), (std::vector<std::wstring>{W("GTIFF_DIR:1:" + path),
                                                        W("GTIFF_DIR:2:" + path),
                                                        W("GTIFF_DIR:3:" + path)}));
  EXPECT_EQ(identifier.get_DefaultCoverage(file), coverages.at(0));
  for (const urilib::URI& coverage : coverages) {
    // The file that holds the page, not the file URI of the page number.
    EXPECT_EQ(identifier.get_Datasets(coverage), std::vector<urilib::URI>{file});
    // A page is a coverage of its own.
    EXPECT_EQ(Ids(identifier.get_Coverages(coverage)), Ids({coverage}));
  }

  GDALDatasetWrapper wrapper;
  wrapper.Open(file);  // opens the first page: 5 pixels wide (pages are 5, 6, 7 wide)
  EXPECT_EQ(wrapper.GetRasterBand(1)->GetXSize(), 5);
  // The same wrapper is opened again without a close in between, and the third page must replace
  // the first.
  wrapper.Open(coverages.at(2));
  EXPECT_EQ(wrapper.GetRasterBand(1)->GetXSize(), 7);
}

TEST(Coverages, NetCDFVariablesAreCoveragesInGdalOrder) {
  TempDir dir;
  const std::string path = dir.file("vars.nc");
  // The helper returns false when it cannot make the file. The test is then skipped, not failed,
  // because netCDF support is an optional part of a GDAL build.
  if (!testsupport::MakeNetCDF(path, {"temperature", "salinity", "depth"})) {
    GTEST_SKIP() << "GDAL has no netCDF driver";
  }
  const urilib::URI file = FileURI(path);
  const std::vector<urilib::URI> coverages = identifier.get_Coverages(file);
  // The order is the one in which the helper was given the variables, not the alphabetical one,
  // where depth would come first. The path stands in quotes, so a colon inside it would not split
  // the name.
  EXPECT_EQ(Ids(coverages), (std::vector<std::wstring>{
                                W("NETCDF:\"" + path + "\":temperature"),
                                W("NETCDF:\"" + path + "\":salinity"),
                                W("NETCDF:\"" + path + "\":depth")}));
  for (const urilib::URI& coverage : coverages) {
    EXPECT_EQ(identifier.get_Datasets(coverage), std::vector<urilib::URI>{file});
  }
  GDALDatasetWrapper wrapper;
  wrapper.Open(file);
  // A dataset's description is the name it was opened by. Opening the bare file must therefore
  // have led on to the sub-dataset of the first variable, the same one that the first coverage
  // names.
  EXPECT_EQ(W(wrapper.GetRasterBand(1)->GetDataset()->GetDescription()),
            ExtractIdentification(coverages.at(0)).identifier);
}

TEST(Coverages, ConfigurationItemsTravelIntoEveryCoverage) {
  TempDir dir;
  const std::string path = dir.file("pages.tif");
  testsupport::MakeMultiPageGTiff(path, 2);
  // One item in KEY=VALUE form, one without an equals sign and one whose value holds a second
  // equals sign. The comparison below expects all three verbatim and in this order, so listing
  // coverages must not drop or tidy a malformed item.
  const std::vector<std::wstring> items = {L"GDALLIB_T_X=1", L"malformed", L"K=V=W"};
  const urilib::URI input = BuildIdentifierURI(W(path), items);
  const std::vector<urilib::URI> coverages = identifier.get_Coverages(input);
  ASSERT_EQ(coverages.size(), 2u);
  for (const urilib::URI& coverage : coverages) {
    EXPECT_EQ(ExtractIdentification(coverage).configItems, items);
  }
  // The items must not outlive the call. CPLGetConfigOption looks at the thread's own options as
  // well as the global ones, so a leftover in either place would show here.
  EXPECT_EQ(CPLGetConfigOption("GDALLIB_T_X", nullptr), nullptr);
}

// The mapping is checked on text alone: the test creates none of the paths in the table. A tag
// that is no GDAL identifier gives an empty list, whereas an identifier without an id gives one
// file URI with an empty path.
TEST(Datasets, MapIdentifiersToTheFileThatHoldsThem) {
  const urilib::URI s3(L"s3://bucket/dir/x.tif?public=true");
  const urilib::URI windows = urilib::URI::fromFile(LR"(C:\data\a.tif)");
  struct Case {
    const char* name;
    urilib::URI uri;
    std::vector<urilib::URI> datasets;
  };
  // The expected datasets are plain file URIs, so a row also fails if the A=B item is carried over
  // into the answer.
  auto id = [](const std::wstring& name) { return BuildIdentifierURI(name, {L"A=B"}); };
  // In a name of three parts the middle one is the file, as in driver, file, variable. An unquoted
  // drive letter makes four parts, and the second and third are joined again: C and \data\sst.nc
  // give C:\data\sst.nc. With a number in second place, as in GTIFF_DIR:12:/d/a.tif, the file is
  // all the text after the next colon, further colons included. Names that begin with /vsi and the
  // name of five parts are taken whole.
  const std::vector<Case> cases = {
      {"file", windows, {windows}},
      {"proxy file comes back unchanged", FileURI("/d/p.uri"), {FileURI("/d/p.uri")}},
      {"s3, query kept", s3, {s3}},
      {"other authority", urilib::URI::fromTagParts(L"example.com,2019", L"GDALIdentifier"), {}},
      {"other specific part",
       urilib::URI::fromTagParts(std::wstring(TagAuthority) + L",2019", L"DatasetNode"), {}},
      {"netCDF quoted", id(LR"(NETCDF:"C:\data\sst.nc":analysed_sst)"),
       {urilib::URI::fromFile(LR"(C:\data\sst.nc)")}},
      {"netCDF unquoted drive", id(LR"(NETCDF:C:\data\sst.nc:analysed_sst)"),
       {urilib::URI::fromFile(LR"(C:\data\sst.nc)")}},
      {"HDF5 quoted", id(LR"(HDF5:"/d/f.h5"://grp/var)"), {urilib::URI::fromFile(L"/d/f.h5")}},
      {"plain Windows path", id(LR"(C:\data\a.tif)"), {windows}},
      {"S3 virtual path", id(L"/vsis3/bucket/x.tif"), {urilib::URI::fromFile(L"/vsis3/bucket/x.tif")}},
      {"S3 virtual path with colons in the key", id(L"/vsis3/bucket/a:b:c.tif"),
       {urilib::URI::fromFile(L"/vsis3/bucket/a:b:c.tif")}},
      // A URL's colons split nothing: the dataset is the file the URL names, as GDAL reads it.
      {"URL with a port", id(L"/vsicurl/http://127.0.0.1:8080/d/a.tif"),
       {urilib::URI::fromFile(L"/vsicurl/http://127.0.0.1:8080/d/a.tif")}},
      {"URL with a query", id(L"/vsicurl/https://example.com/a.tif?x=1&y=a:b"),
       {urilib::URI::fromFile(L"/vsicurl/https://example.com/a.tif?x=1&y=a:b")}},
      {"file in an archive behind a URL", id(L"/vsizip//vsicurl/http://127.0.0.1:8080/t.zip/x.tif"),
       {urilib::URI::fromFile(L"/vsizip//vsicurl/http://127.0.0.1:8080/t.zip/x.tif")}},
      {"netCDF quoted URL", id(LR"(NETCDF:"/vsicurl/http://127.0.0.1:8080/a.nc":sst)"),
       {urilib::URI::fromFile(L"/vsicurl/http://127.0.0.1:8080/a.nc")}},
      {"TIFF page of a URL", id(L"GTIFF_DIR:2:/vsicurl/http://127.0.0.1:8080/a.tif"),
       {urilib::URI::fromFile(L"/vsicurl/http://127.0.0.1:8080/a.tif")}},
      {"five fields taken whole", id(L"A:B:C:D:E"), {urilib::URI::fromFile(L"A:B:C:D:E")}},
      {"TIFF page", id(L"GTIFF_DIR:12:/d/a.tif"), {urilib::URI::fromFile(L"/d/a.tif")}},
      {"TIFF page, drive letter", id(LR"(GTIFF_DIR:2:C:\data\a.tif)"), {windows}},
      {"indexed name, colons in the rest", id(L"NITF_IM:0:/d/a:b.ntf"),
       {urilib::URI::fromFile(L"/d/a:b.ntf")}},
      {"no id item", urilib::URI::fromTagParts(std::wstring(TagAuthority) + L",2019", L"GDALIdentifier"),
       {urilib::URI::fromFile(L"")}},
  };
  for (const Case& c : cases) {
    // The rows share one assertion, so this trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identifier.get_Datasets(c.uri), c.datasets);
  }
  // The file URI of a URL gives the URL back: the library opens it as GDAL would.
  EXPECT_EQ(identifier.get_Datasets(id(L"/vsicurl/http://127.0.0.1:8080/a.tif?x=1")).at(0).getFilePath(),
            L"/vsicurl/http://127.0.0.1:8080/a.tif?x=1");
  // A web URI raises an error, unlike a tag of another authority, which merely gives an empty
  // list.
  EXPECT_EQ(ErrorOf([] { identifier.get_Datasets(urilib::URI(L"https://example.com/a.tif")); }),
            "Unrecognized scheme.");
}

TEST(Datasets, SubDatasetPartsFollowGdalTokenizing) {
  // A colon outside quotes separates parts, and quotes hold a part together and are then removed.
  // Empty parts vanish, even a quoted one, so :A::B: gives just A and B. Spaces and backslashes
  // stay as they are. An unquoted drive letter becomes a part of its own here, while get_Datasets
  // gives the path with its drive letter joined on again.
  const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
      {LR"(NETCDF:"C:\data\sst.nc":analysed_sst)", {L"NETCDF", LR"(C:\data\sst.nc)", L"analysed_sst"}},
      {LR"(NETCDF:C:\data\sst.nc:analysed_sst)", {L"NETCDF", L"C", LR"(\data\sst.nc)", L"analysed_sst"}},
      {LR"(C:\data\a.tif)", {L"C", LR"(\data\a.tif)"}},
      {L"/vsis3/bucket/x.tif", {L"/vsis3/bucket/x.tif"}},
      {LR"(NETCDF:"\\server\share\f.nc":v)", {L"NETCDF", LR"(\\server\share\f.nc)", L"v"}},
      {L":A::B:", {L"A", L"B"}},
      {LR"(X:"":Y)", {L"X", L"Y"}},
      {L"A: b :C", {L"A", L" b ", L"C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(txt::narrow(c.first));
    EXPECT_EQ(identifier.get_SubDatasetParts(BuildIdentifierURI(c.first, {})), c.second);
  }
  // A URI that is no identifier gets the same message as from get_DisplayName in the next test, so
  // a change of that wording touches both.
  EXPECT_EQ(ErrorOf([] { identifier.get_SubDatasetParts(FileURI("/d/a.tif")); }),
            "get_DisplayName expects a GDALIdentifier URI.");
}

TEST(DisplayName, IsTheGdalIdentifierAndRejectsOtherURIs) {
  const std::wstring name = LR"(NETCDF:"C:\data\sst.nc":analysed_sst)";
  // The name comes back with its quotes and backslashes, and without the configuration item.
  EXPECT_EQ(identifier.get_DisplayName(BuildIdentifierURI(name, {L"A=B"})), name);
  // The last URI has the right specific part under a foreign authority, so matching on
  // GDALIdentifier alone would not be enough.
  for (const urilib::URI& uri :
       {FileURI("/d/a.tif"), urilib::URI(L"s3://bucket/x.tif"),
        urilib::URI::fromTagParts(L"example.com,2019", L"GDALIdentifier")}) {
    EXPECT_EQ(ErrorOf([&] { identifier.get_DisplayName(uri); }),
              "get_DisplayName expects a GDALIdentifier URI.");
  }
}

TEST(UnsupportedOperations, AlwaysRaise) {
  // An empty URI and a well-formed one must raise the same error, so the refusal may not depend on
  // the argument.
  for (const urilib::URI& uri : {urilib::URI(), FileURI("/d/a.tif")}) {
    EXPECT_EQ(ErrorOf([&] { identifier.get_InternalResolutionLevels(uri); }),
              "get_InternalResolutionLevels not implemented.");
    EXPECT_EQ(ErrorOf([&] { identifier.delete_Dataset(uri); }), "delete_Dataset not implemented.");
  }
}

TEST(Attributes, OneURIPerBandThatIsNotAlpha) {
  TempDir dir;
  struct Case {
    const char* name;
    int bands;
    std::vector<GDALColorInterp> interpretations;
    std::vector<int> expected;
  };
  // The expected numbers are the bands' positions in the file. Skipping an alpha band does not
  // renumber the others: with alpha first, the attributes are 2, 3 and 4. A file with nothing but
  // alpha gives an empty list and no error. The row of twelve shows numeric order, with 10 after
  // 9, where sorting by text would put it after 1.
  const std::vector<Case> cases = {
      {"RGBA", 4, {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand}, {1, 2, 3}},
      {"alpha first", 4, {GCI_AlphaBand, GCI_RedBand, GCI_GreenBand, GCI_BlueBand}, {2, 3, 4}},
      {"single alpha", 1, {GCI_AlphaBand}, {}},
      {"twelve bands", 12, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    testsupport::MakeGTiff(path, c.bands, GDT_Byte, c.interpretations);
    const urilib::URI file = FileURI(path);
    const std::vector<urilib::URI> attributes = identifier.get_Attributes(file);
    // This has to be an ASSERT: the loop uses positions in attributes as indexes into expected,
    // which would run past its end if there were too many attributes.
    ASSERT_EQ(attributes.size(), c.expected.size());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const urilib::URI& a = attributes[i];
      EXPECT_EQ(a.getScheme(), L"tag");
      EXPECT_EQ(a.getAuthority(), TagAuthority);
      EXPECT_EQ(a.getSpecificItemNonQueryPart(), L"DatasetNode");
      // getAuthority gives the authority without its date, so the date is checked in the text of
      // the URI.
      EXPECT_NE(a.toString().find(std::wstring(TagAuthority) + L",2013:DatasetNode"),
                std::wstring::npos);
      // The value is a whole URI placed inside the query of another one, and reading it must give
      // back the text unchanged.
      EXPECT_EQ(a.getQueryItemValue(L"ds"), file.toString());
      EXPECT_EQ(a.getQueryItemValue(L"node"), L":Layer_" + std::to_wstring(c.expected[i]));
    }
  }
}

TEST(Attributes, OfAFileWithPagesDescribeTheFirstPageButNameTheFile) {
  TempDir dir;
  const std::string path = dir.file("pages.tif");
  testsupport::MakeMultiPageGTiff(path, 2);
  const urilib::URI file = FileURI(path);
  const std::vector<urilib::URI> attributes = identifier.get_Attributes(file);
  // One URI although the file has two pages: bands are not added up over the pages, and the first
  // page has a single band.
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].getQueryItemValue(L"ds"), file.toString());
  EXPECT_EQ(attributes[0].getQueryItemValue(L"node"), L":Layer_1");
}

TEST(PixelTypes, GdalToHostForEveryBandType) {
  TempDir dir;
  // The host values are written as numbers, so renumbering the host's enum would fail here too.
  // Complex types and 64-bit integers have no host counterpart in this direction and give -1.
  const std::vector<std::pair<GDALDataType, int>> cases = {
      {GDT_Byte, 3},     {GDT_UInt16, 5},  {GDT_Int16, 6},     {GDT_UInt32, 7},
      {GDT_Int32, 8},    {GDT_Float32, 9}, {GDT_Float64, 10},  {GDT_CInt16, -1},
      {GDT_CInt32, -1},  {GDT_CFloat32, -1}, {GDT_CFloat64, -1}, {GDT_UInt64, -1},
      {GDT_Int64, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(GDALGetDataTypeName(c.first));
    const std::string path = dir.file(std::string(GDALGetDataTypeName(c.first)) + ".tif");
    testsupport::MakeGTiff(path, 1, c.first);
    GDALDatasetWrapper wrapper;
    wrapper.Open(FileURI(path));
    // Makes sure that the file really stores the type under test; otherwise the conversion check
    // below would be about another type.
    ASSERT_EQ(wrapper.GetRasterBand(1)->GetRasterDataType(), c.first);
    EXPECT_EQ(wrapper.GetPixelType(1), c.second);
    // The file has one band, so 0 and 2 lie just outside the range. They give PT_UNKNOWN and raise
    // nothing.
    EXPECT_EQ(wrapper.GetPixelType(0), PT_UNKNOWN);
    EXPECT_EQ(wrapper.GetPixelType(2), PT_UNKNOWN);
  }
}

TEST(PixelTypes, HostToGdal) {
  // Not the reverse of the table above. The 1, 2 and 4 bit types and signed 8 bit all become
  // GDT_Byte, so the way back cannot tell them apart, and PT_CFLOAT64 has a GDAL type although
  // GDT_CFloat64 gives -1 the other way. The host side is an int so that values outside the listed
  // types, such as -100, fit in; they give GDT_Unknown.
  const std::vector<std::pair<int, GDALDataType>> cases = {
      {PT_UNKNOWN, GDT_Unknown}, {PT_BIT1, GDT_Byte},       {PT_BIT2, GDT_Byte},
      {PT_BIT4, GDT_Byte},       {PT_UINT8, GDT_Byte},      {PT_INT8, GDT_Byte},
      {PT_UINT16, GDT_UInt16},   {PT_INT16, GDT_Int16},     {PT_UINT32, GDT_UInt32},
      {PT_INT32, GDT_Int32},     {PT_FLOAT32, GDT_Float32}, {PT_FLOAT64, GDT_Float64},
      {PT_CFLOAT64, GDT_CFloat64}, {PT_CFLOAT64 + 1, GDT_Unknown}, {-100, GDT_Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GDALDatasetWrapper::GetGDALDataType(static_cast<PixelType>(c.first)), c.second)
        << "host value " << c.first;
  }
}

TEST(FileList, IsGdalsListInGdalsOrder) {
  TempDir dir;
  // The name holds a space and a two-byte UTF-8 character, so the list also has to bring both
  // through the conversion to wide strings.
  const std::string path = dir.file("masked \xc3\xbc.tif");
  testsupport::MakeGTiffWithMaskFile(path);
  // GDAL looks for this side file by adding .aux.xml to the full file name, extension included, so
  // it must be named after path exactly.
  testsupport::WriteFile(path + ".aux.xml",
                         "<PAMDataset><Metadata><MDI key=\"A\">1</MDI></Metadata></PAMDataset>\n");
  ASSERT_TRUE(std::filesystem::exists(path + ".msk"));

  // The expected list is asked of GDAL directly, and that dataset is closed again before the
  // wrapper opens the file.
  std::vector<std::wstring> expected;
  {
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    char** files = GDALGetFileList(ds);
    // GDALGetFileList may return null for an empty list, hence the test of f itself. The list
    // belongs to the caller, who frees it with CSLDestroy.
    for (char** f = files; f && *f; ++f) expected.push_back(W(*f));
    CSLDestroy(files);
    GDALClose(ds);
  }
  GDALDatasetWrapper wrapper;
  wrapper.Open(FileURI(path));
  const std::vector<std::wstring> files = wrapper.GetFileList();
  EXPECT_EQ(files, expected);
  // Equal lists alone would also pass if GDAL had missed the side files in both, so the three
  // names are looked up one by one.
  for (const std::string& want : {path, path + ".msk", path + ".aux.xml"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), W(want)), files.end()) << want;
  }
}

TEST(Wrapper, WithoutADatasetRaisesInsteadOfCrashing) {
  TempDir dir;
  const std::string good = dir.file("good.tif");
  testsupport::MakeGTiff(good);
  const std::string kNoDataset = "The dataset wrapper holds no open GDAL dataset.";

  // Two ways to be without a fresh dataset: one wrapper is never opened, the other is opened once
  // and then fails to open a second file.
  GDALDatasetWrapper never;
  GDALDatasetWrapper failed;
  failed.Open(FileURI(good));
  EXPECT_NE(ErrorOf([&] { failed.Open(FileURI(dir.file("missing.tif"))); }), "");
  // The re-open failed before a dataset was opened, so the old one is still held.
  EXPECT_EQ(failed.GetRasterCount(), 1);

  GDALDatasetWrapper& w = never;
  EXPECT_EQ(ErrorOf([&] { w.GetRasterCount(); }), kNoDataset);
  EXPECT_EQ(ErrorOf([&] { w.GetRasterBand(1); }), kNoDataset);
  EXPECT_EQ(ErrorOf([&] { w.GetPixelType(1); }), kNoDataset);
  EXPECT_EQ(ErrorOf([&] { w.GetDriverTitle(); }), kNoDataset);
  EXPECT_EQ(ErrorOf([&] { w.GetFileList(); }), kNoDataset);
  // Unlike the calls above, asking for the lock does not need a dataset: it raises nothing and its
  // result is not null.
  EXPECT_TRUE(w.LockInScopeIfNecessary() != nullptr);
  EXPECT_FALSE(testsupport::GlobalOpenLockHeldElsewhere());
}

TEST(BadInputs, GiveTheWrittenMessagesOrAClearHostError) {
  TempDir dir;
  const std::string good = dir.file("good.tif");
  testsupport::MakeGTiff(good);
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  testsupport::WriteFile(dir.file("zero.tif"), "");
  // The length 4 is given because the literal holds a NUL, at which a plain C string would end.
  // The filler then serves as the directory offset: 0x7F7F7F7F, about 2.1 billion, in a file of 68
  // bytes.
  testsupport::WriteFile(dir.file("corrupt.tif"), std::string("II*\0", 4) + std::string(64, '\x7f'));
  testsupport::WriteProxy(dir.file("empty.uri"), "");
  testsupport::WriteProxy(dir.file("garbage.uri"), "\x01\x02 not a uri \xff\n");
  // outer.uri names inner.uri, which names good.tif. A proxy is followed once, so inner.uri itself
  // is opened as a raster and fails, although the file at the end of the chain is readable.
  testsupport::WriteProxy(dir.file("inner.uri"), txt::narrow(FileURI(good).toString()));
  testsupport::WriteProxy(dir.file("outer.uri"),
                          txt::narrow(FileURI(dir.file("inner.uri")).toString()));

  const std::string kNoId = "Could not determine GDAL ID from given URI.";
  const std::string kNotOpened = "Given uri could not be opened in GDAL.";
  const std::string kProxyError = "proxy file";  // part of every proxy file error
  struct Case {
    const char* name;
    urilib::URI uri;
    std::string message;  // "" : no error
  };
  const std::vector<Case> cases = {
      {"unknown scheme", urilib::URI(L"https://example.com/a.tif"), kNoId},
      {"tag of another authority", urilib::URI(L"tag:example.com,2019:GDALIdentifier?id=" +
                                               txt::widen(good)), kNoId},
      {"identifier without id",
       [] {
         // An identifier that carries a configuration item but no id. There is nothing to open, so
         // this is an error here, while get_Datasets answers such a tag with the URI of an empty
         // path.
         urilib::URI u = urilib::URI::fromTagParts(std::wstring(TagAuthority) + L",2019",
                                                   L"GDALIdentifier");
         u.addQueryItem(L"config", L"A=B");
         return u;
       }(),
       kNoId},
      {"missing file", FileURI(dir.file("missing.tif")), kNotOpened},
      {"folder", FileURI(folder), kNotOpened},
      {"zero-byte file", FileURI(dir.file("zero.tif")), kNotOpened},
      {"corrupt TIFF", FileURI(dir.file("corrupt.tif")), kNotOpened},
      {"proxy missing", FileURI(dir.file("missing.uri")), kProxyError},
      {"proxy empty", FileURI(dir.file("empty.uri")), kProxyError},
      {"proxy garbage", FileURI(dir.file("garbage.uri")), kProxyError},
      {"proxy to proxy: the inner proxy is no raster", FileURI(dir.file("outer.uri")), kNotOpened},
      {"malformed configuration items",
       BuildIdentifierURI(txt::widen(good), {L"NOEQUALS", L"A==B", L"=", L"K=V=W"}), ""},
  };
  // Each input goes through four entry points, which must agree on the message. What may differ
  // between them is the function that the error names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each error names the function called; get_DefaultCoverage's come from get_Coverages, which
    // it calls (a subclass may answer get_Coverages its own way).
    struct Call {
      const char* name;
      std::function<void()> call;
      std::string function;
    };
    const std::string kIdentifier = "korlin::gdallib::GridCoverageIdentifierGDAL::";
    const std::vector<Call> calls = {
        {"get_Coverages", [&] { identifier.get_Coverages(c.uri); }, kIdentifier + "get_Coverages"},
        {"get_DefaultCoverage", [&] { identifier.get_DefaultCoverage(c.uri); },
         kIdentifier + "get_Coverages"},
        {"get_Attributes", [&] { identifier.get_Attributes(c.uri); }, kIdentifier + "get_Attributes"},
        {"Open", [&] { GDALDatasetWrapper().Open(c.uri); }, "korlin::gdallib::GDALDatasetWrapper::Open"},
    };
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      // The call runs here for its message and, when an error is expected, once more below for the
      // function name, so it must be repeatable without side effects on the next run.
      const std::string message = ErrorOf(call.call);
      // Proxy errors are matched by a part of their text, since their wordings differ. They name
      // the function that reads the proxy file, whichever entry point was called.
      if (c.message == kProxyError) {
        EXPECT_NE(message.find(kProxyError), std::string::npos) << message;
        EXPECT_EQ(testsupport::FunctionOf(call.call), "URIProxyFiles::GetURIFromProxyFile");
      } else {
        EXPECT_EQ(message, c.message);
        // A row without an expected error, such as the malformed configuration items, has no
        // function name to compare.
        if (!c.message.empty()) {
          EXPECT_EQ(testsupport::FunctionOf(call.call), call.function);
        }
      }
    }
  }
}

// GDAL splits a sub-dataset item at its first "=": a name that holds "=" (a URL with a query)
// is a coverage with that whole name.
TEST(Coverages, SubDatasetNamesKeepTheirEqualsSigns) {
  TempDir dir;
  const std::string good = dir.file("good.tif");
  testsupport::MakeGTiff(good);
  const std::string vrt = dir.file("list.vrt");
  // The name as GDAL reports it. In the VRT below, the ampersand has to be written as &amp;
  // because the file is XML.
  const std::string url = "/vsicurl/http://127.0.0.1:9/a.tif?x=1&y=2";
  testsupport::WriteSubDatasetVrt(vrt, good,
                                  {{"SUBDATASET_1_NAME", "/vsicurl/http://127.0.0.1:9/a.tif?x=1&amp;y=2"},
                                   {"SUBDATASET_2_NAME", "GTIFF_DIR:1:" + good},
                                   {"SUBDATASET_3_NAME", "a=b"}});
  // The names are listed without being opened: a=b is no raster and is a coverage all the same.
  EXPECT_EQ(Ids(identifier.get_Coverages(FileURI(vrt))),
            (std::vector<std::wstring>{W(url), W("GTIFF_DIR:1:" + good), L"a=b"}));
}

TEST(BadInputs, SubDatasetListWithoutNamesHasNoDefaultCoverage) {
  // A VRT file whose SUBDATASETS domain holds only entries that name nothing.
  TempDir dir;
  const std::string good = dir.file("good.tif");
  testsupport::MakeGTiff(good);
  const std::string vrt = dir.file("odd.vrt");
  // Just a key that ends in _NAME, in upper case and with nothing after it, names a sub-dataset.
  // These three miss that by another word, by case and by one letter more.
  testsupport::WriteSubDatasetVrt(vrt, good,
                                  {{"SUBDATASET_1_DESC", "a description"},
                                   {"SUBDATASET_2_name", "lower-case key"},
                                   {"SUBDATASET_3_NAMES", "another suffix"}});
  const urilib::URI file = FileURI(vrt);
  // The list is empty and no error is raised. The file is not taken as its own coverage either, as
  // a file without any sub-dataset list would be.
  EXPECT_TRUE(identifier.get_Coverages(file).empty());
  const std::string kNoCoverage = "The given uri holds no coverage that GDAL can open.";
  EXPECT_EQ(ErrorOf([&] { identifier.get_DefaultCoverage(file); }), kNoCoverage);
  EXPECT_EQ(ErrorOf([&] { identifier.get_Attributes(file); }), kNoCoverage);
  EXPECT_EQ(ErrorOf([&] { GDALDatasetWrapper().Open(file); }), kNoCoverage);
  // The error names the function that was called, even though the cause, a list without coverages,
  // is the same for both.
  EXPECT_EQ(testsupport::FunctionOf([&] { identifier.get_Attributes(file); }),
            "korlin::gdallib::GridCoverageIdentifierGDAL::get_Attributes");
  EXPECT_EQ(testsupport::FunctionOf([&] { GDALDatasetWrapper().Open(file); }),
            "korlin::gdallib::GDALDatasetWrapper::Open");
}

}  // namespace

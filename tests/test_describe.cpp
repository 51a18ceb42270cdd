// GDALDatasetWrapper::GetGCPs, HasRPC and DescribeBand against GDAL's own answers on rasters
// made with GDAL: GCP-only rasters, RPC models in tags and side files, overviews inside and
// beside a GeoTIFF, masks, colour tables, band descriptions and band metadata (netCDF); and the
// global open lock around the reads of a thread-unsafe driver's dataset (the fake driver).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdallib/gdaldatasetwrapper.h"
#include "host/common.h"
#include "support/errors.h"
#include "support/metadatadriver.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using korlin::gdallib::GDALDatasetWrapper;
using testsupport::ErrorOf;
using testsupport::FileURI;

namespace {

// Both texts are compared whole with what ErrorOf returns in the last test, so any change of
// wording in the wrapper's errors has to be made here as well. An empty result from ErrorOf stands
// for a call that raised nothing.
const char* const kNoDataset = "The dataset wrapper holds no open GDAL dataset.";
const char* const kNoSuchBand = "The dataset has no band of that number.";

// Closing is what completes a file that was just created, so the tests that write a raster hold it
// in an inner block and reopen the file only after that block has ended. unique_ptr skips the
// deleter for null, so a failed open or create does not reach GDALClose.
struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// gtest's ASSERT macros return without a value and cannot be used in a function that returns a
// pointer. A missing driver is therefore recorded as a failure with its name, and null is still
// handed back.
GDALDriver* Driver(const char* name) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(name);
  EXPECT_NE(driver, nullptr) << name;
  return driver;
}

Dataset Create(const std::string& path, int width, int height, int bands,
               const std::vector<const char*>& options = {}, GDALDataType type = GDT_Byte) {
  // GDAL expects a null-terminated array of char pointers. The pointers are borrowed from the
  // caller's strings, with const cast away only to fit the signature. The closing null is added
  // even without options, so data() then points at a valid empty list.
  std::vector<char*> list;
  for (const char* o : options) list.push_back(const_cast<char*>(o));
  list.push_back(nullptr);
  Dataset ds(Driver("GTiff")->Create(path.c_str(), width, height, bands, type, list.data()));
  EXPECT_TRUE(ds) << path;
  return ds;
}

// GDAL's own view of a file, opened apart from the wrapper.
Dataset OpenWithGDAL(const std::string& path) {
  // Neither GDAL_OF_UPDATE nor GDAL_OF_SHARED is given, so this is a read-only dataset of its own,
  // and what it answers does not come from the dataset the wrapper holds.
  Dataset ds(GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr)));
  EXPECT_TRUE(ds) << path;
  return ds;
}

std::string Wkt2(const OGRSpatialReference& srs) {
  // The GCP test compares this text character for character with the wrapper's wkt2, so the format
  // and the single-line option must match what the wrapper exports. exportToWkt allocates the
  // string, which has to be released with CPLFree after it is copied.
  const char* const options[] = {"FORMAT=WKT2_2015", "MULTILINE=NO", nullptr};
  char* text = nullptr;
  srs.exportToWkt(&text, options);
  std::string out = text != nullptr ? text : "";
  CPLFree(text);
  return out;
}

std::wstring W(const std::string& s) { return txt::twiden(s); }

// The fixture holds one wrapper at a time. Each Open replaces it, so a reference returned earlier
// dangles after the next Open, and a test has to finish with one file before it goes on to
// another. Members are destroyed in reverse order, so the wrapper goes before the directory that
// holds its file.
class Describe : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::RegisterMetadataDriversAndInitialize(); }

  GDALDatasetWrapper& Open(const std::string& path) {
    wrapper_ = std::make_unique<GDALDatasetWrapper>();
    wrapper_->Open(FileURI(path));
    return *wrapper_;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<GDALDatasetWrapper> wrapper_;
};

// --- GCPs ---

const char* const kCustomTransverseMercator =
    "PROJCS[\"local tm\",GEOGCS[\"GRS80 based\",DATUM[\"unnamed\",SPHEROID[\"GRS 1980\",6378137,"
    "298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
    "PARAMETER[\"central_meridian\",7],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";

// A VRT of 20 x 10 with `gcps` GCPs and the GCP list's Projection attribute (none when empty).
void WriteGcpVrt(const std::string& path, int gcps, const std::string& projection) {
  std::string text = "<VRTDataset rasterXSize=\"20\" rasterYSize=\"10\">\n  <GCPList";
  if (!projection.empty()) text += " Projection=\"" + projection + "\"";
  text += ">\n";
  for (int i = 0; i < gcps; ++i) {
    const std::string n = std::to_string(i);
    text += "    <GCP Id=\"" + n + "\" Pixel=\"" + std::to_string(i * 5) + "\" Line=\"" +
            std::to_string(i * 2) + "\" X=\"" + std::to_string(500000 + i * 100) + "\" Y=\"" +
            std::to_string(4000000 + i * 50) + "\"/>\n";
  }
  text += "  </GCPList>\n  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n</VRTDataset>\n";
  testsupport::WriteFile(path, text);
}

// The WKT is placed inside a double-quoted XML attribute, where its first raw quote, right after
// PROJCS[, would end the value. Only quotes are replaced: a text with & or < would need more
// escaping, and the WKT used here has neither.
std::string Quoted(std::string text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

TEST_F(Describe, GCPsCountCrsCodeAndWkt2AsGDALReportsThem) {
  // A GeoTIFF with GCPs in EPSG:4326 and no geotransform.
  const std::string tiff = dir_.file("gcps.tif");
  {
    Dataset ds = Create(tiff, 20, 10, 1);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    std::vector<GDAL_GCP> gcps(4);
    std::vector<std::string> ids = {"1", "2", "3", "4"};
    for (int i = 0; i < 4; ++i) {
      gcps[i] = GDAL_GCP{const_cast<char*>(ids[i].c_str()), const_cast<char*>(""), i * 5.0,
                         i * 2.0, 10.0 + i, 50.0 + i, 0.0};
    }
    ASSERT_EQ(ds->SetGCPs(4, gcps.data(), &wgs84), CE_None);
  }
  const std::string custom = dir_.file("custom.vrt");
  WriteGcpVrt(custom, 3, Quoted(kCustomTransverseMercator));
  const std::string utm = dir_.file("utm.vrt");
  WriteGcpVrt(utm, 5, "EPSG:32633");
  const std::string bare = dir_.file("bare.vrt");
  WriteGcpVrt(bare, 6, "");

  struct Case {
    std::string path;
    int count;
    std::optional<int> epsg;
    bool hasCrs;
  } cases[] = {
      {tiff, 4, 4326, true},
      {utm, 5, 32633, true},
      {custom, 3, std::nullopt, true},  // a CRS without an authority code
      {bare, 6, std::nullopt, false},   // GCPs without a CRS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The answer is checked twice: against the table, which fixes what the file was built to
    // contain, and then against a separate GDAL dataset. A missing authority code must come back
    // as an empty optional, not as 0.
    std::optional<GDALDatasetWrapper::GCPSummary> gcps = Open(c.path).GetGCPs();
    ASSERT_TRUE(gcps.has_value());
    EXPECT_EQ(gcps->count, c.count);
    EXPECT_EQ(gcps->epsg, c.epsg);

    Dataset gdal = OpenWithGDAL(c.path);
    EXPECT_EQ(gcps->count, gdal->GetGCPCount());
    const OGRSpatialReference* srs = gdal->GetGCPSpatialRef();
    ASSERT_EQ(srs != nullptr, c.hasCrs);
    // GCPs without a CRS still give a summary. Its text is then empty, which is how the bare VRT
    // with its 6 points differs from a raster that has no GCPs at all.
    EXPECT_EQ(gcps->wkt2, srs != nullptr ? W(Wkt2(*srs)) : std::wstring());
    if (c.hasCrs) {
      EXPECT_EQ(gcps->wkt2.find(L'\n'), std::wstring::npos) << "not on one line";
    }
  }
}

// No GCPs means an empty optional, not a summary with a count of 0.
TEST_F(Describe, RasterWithoutGCPsGivesNone) {
  const std::string path = dir_.file("plain.tif");
  testsupport::MakeGTiff(path);
  EXPECT_FALSE(Open(path).GetGCPs().has_value());
}

// --- RPC ---

// A complete RPC model: every item GDAL requires.
std::vector<std::pair<const char*, std::string>> RpcItems() {
  auto coefficients = [](int one) {
    std::string out;
    for (int i = 0; i < 20; ++i) out += (i == one ? "1" : "0") + std::string(i < 19 ? " " : "");
    return out;
  };
  // The order matters: the test of incomplete models takes LINE_NUM_COEFF by its position,
  // items[10]. An item inserted before it would silently change what that case contains.
  return {{"LINE_OFF", "5"},        {"SAMP_OFF", "10"},      {"LAT_OFF", "45"},
          {"LONG_OFF", "7"},        {"HEIGHT_OFF", "100"},   {"LINE_SCALE", "5"},
          {"SAMP_SCALE", "10"},     {"LAT_SCALE", "0.1"},    {"LONG_SCALE", "0.1"},
          {"HEIGHT_SCALE", "100"},  {"LINE_NUM_COEFF", coefficients(2)},
          {"LINE_DEN_COEFF", coefficients(0)}, {"SAMP_NUM_COEFF", coefficients(1)},
          {"SAMP_DEN_COEFF", coefficients(0)}};
}

// Counts the messages GDAL hands to the error handler while it lives.
struct MessageCounter {
  // The handler is a plain C callback, so the object travels as its user data. GDAL keeps handlers
  // on a stack, so a counter must be destroyed in the reverse order of other pushes, which block
  // scope ensures.
  MessageCounter() { CPLPushErrorHandlerEx(&Count, this); }
  ~MessageCounter() { CPLPopErrorHandler(); }
  static void CPL_STDCALL Count(CPLErr, CPLErrorNum, const char*) {
    ++static_cast<MessageCounter*>(CPLGetErrorHandlerUserData())->messages;
  }
  int messages = 0;
};

TEST_F(Describe, RPCModelInATagOrSideFileAndIncompleteModels) {
  const auto items = RpcItems();
  struct Made {
    std::string name;
    std::vector<const char*> options;
    std::string sideFile;  // the file GDAL writes the model to beside the GeoTIFF, if any
  } made[] = {
      {"tag.tif", {}, ""},
      {"rpb.tif", {"PROFILE=BASELINE", "RPB=YES"}, "rpb.RPB"},
      {"txt.tif", {"PROFILE=BASELINE", "RPCTXT=YES"}, "txt_RPC.TXT"},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    const std::string path = dir_.file(m.name);
    {
      Dataset ds = Create(path, 20, 10, 1, m.options);
      for (const auto& [key, value] : items) ds->SetMetadataItem(key, value.c_str(), "RPC");
    }
    // Makes sure that the driver did write the model beside the raster. Without this check the
    // case could pass on a model stored elsewhere and prove nothing about side files.
    if (!m.sideFile.empty()) {
      ASSERT_TRUE(std::filesystem::exists(dir_.file(m.sideFile)));
    }
    EXPECT_TRUE(Open(path).HasRPC());
    Dataset gdal = OpenWithGDAL(path);
    GDALRPCInfoV2 model;
    EXPECT_TRUE(GDALExtractRPCInfoV2(gdal->GetMetadata("RPC"), &model));
  }

  // VRTs whose RPC domain lacks required items: GDAL builds no model from any of them. Without
  // LINE_NUM_COEFF it says nothing; with it, it reports the missing items as a failure.
  auto without = [&items](const char* key) {
    // Copies the complete model minus one item. The key is compared as std::string because
    // comparing two const char pointers would compare addresses, not text.
    std::vector<std::pair<const char*, std::string>> out;
    for (const auto& item : items) {
      if (std::string(item.first) != key) out.push_back(item);
    }
    return out;
  };
  struct Partial {
    std::string name;
    std::vector<std::pair<const char*, std::string>> items;
  } partial[] = {
      {"line-num-only.vrt", {items[10]}},
      {"no-samp-den.vrt", without("SAMP_DEN_COEFF")},
      {"no-line-num.vrt", without("LINE_NUM_COEFF")},
  };
  for (const Partial& p : partial) {
    SCOPED_TRACE(p.name);
    const std::string path = dir_.file(p.name);
    std::string text = "<VRTDataset rasterXSize=\"20\" rasterYSize=\"10\">\n  <Metadata domain=\"RPC\">\n";
    for (const auto& [key, value] : p.items) text += "    <MDI key=\"" + std::string(key) + "\">" + value + "</MDI>\n";
    text += "  </Metadata>\n  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n</VRTDataset>\n";
    testsupport::WriteFile(path, text);
    GDALDatasetWrapper& wrapper = Open(path);
    // Starts counting only after the file is open, so messages from the open itself are left out.
    // The model without SAMP_DEN_COEFF makes GDAL report a failure, which HasRPC has to keep from
    // this handler while it still answers false.
    MessageCounter counter;
    EXPECT_FALSE(wrapper.HasRPC());
    EXPECT_EQ(counter.messages, 0) << "GDAL's message reached the caller's handler";
    Dataset gdal = OpenWithGDAL(path);
    // Shows that the file does have an RPC domain, so the false answers come from the missing
    // items and not from a domain that GDAL failed to read.
    ASSERT_NE(gdal->GetMetadata("RPC"), nullptr);
    GDALRPCInfoV2 model;
    // GDAL's complaint is expected here. The quiet handler lies on top of the counter for this one
    // call and must be popped before the counter's destructor pops its own.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    EXPECT_FALSE(GDALExtractRPCInfoV2(gdal->GetMetadata("RPC"), &model));
    CPLPopErrorHandler();
  }

  const std::string plain = dir_.file("plain.tif");
  testsupport::MakeGTiff(plain);
  EXPECT_FALSE(Open(plain).HasRPC());
}

// --- Bands ---

std::vector<std::pair<int, int>> GDALOverviews(GDALRasterBand& band) {
  // Keeps GDAL's overview order, so comparing the lists checks the order of the sizes as well as
  // the sizes themselves.
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < band.GetOverviewCount(); ++i) {
    out.emplace_back(band.GetOverview(i)->GetXSize(), band.GetOverview(i)->GetYSize());
  }
  return out;
}

TEST_F(Describe, BlockSizeAndOverviewsInsideAndBesideTheFile) {
  enum Where { kNone, kInternal, kOvr, kRrd };
  struct Case {
    // The expected values follow from a raster of 64 x 48. Levels 2, 4 and 8 give 32 x 24, 16 x 12
    // and 8 x 6. One strip of 8192 bytes would hold 128 rows of 64 bytes, so all 48 rows fit in a
    // single block. A tile of 256 x 256 is reported at its full size although the raster is
    // smaller.
    std::string name;
    std::vector<const char*> options;
    Where overviews;
    std::pair<int, int> block;
    std::vector<std::pair<int, int>> expected;
    std::string sideFile;
  } cases[] = {
      {"striped.tif", {}, kNone, {64, 48}, {}, ""},  // one strip: GDAL's strips hold up to 8 KB
      {"tiled.tif", {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=32"}, kInternal, {16, 32},
       {{32, 24}, {16, 12}, {8, 6}}, ""},
      {"ovr.tif", {"TILED=YES"}, kOvr, {256, 256}, {{32, 24}, {16, 12}}, "ovr.tif.ovr"},
      {"rrd.tif", {}, kRrd, {64, 48}, {{32, 24}}, "rrd.aux"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(c.name);
    { Dataset ds = Create(path, 64, 48, 1, c.options); }
    if (c.overviews != kNone) {
      // gdaladdo's way: in the file when it is opened for update, else beside it (.ovr, or the
      // .aux of Erdas Imagine's reduced-resolution sets when USE_RRD is on).
      const int levels[] = {2, 4, 8};
      // Takes the first entries of levels: three for internal overviews, two for the .ovr file and
      // one for the .aux file. These counts must agree with the number of sizes in each case's
      // expected list.
      const int count = c.overviews == kInternal ? 3 : c.overviews == kOvr ? 2 : 1;
      // The option is set to NO explicitly for the other cases, so a value from the environment
      // cannot turn an .ovr file into an .aux file. It is cleared after the build so that later
      // opens on this thread do not see it.
      CPLSetThreadLocalConfigOption("USE_RRD", c.overviews == kRrd ? "YES" : "NO");
      Dataset ds(GDALDataset::FromHandle(
          GDALOpen(path.c_str(), c.overviews == kInternal ? GA_Update : GA_ReadOnly)));
      ASSERT_TRUE(ds);
      EXPECT_EQ(ds->BuildOverviews("AVERAGE", count, levels, 0, nullptr, nullptr, nullptr, nullptr),
                CE_None);
      CPLSetThreadLocalConfigOption("USE_RRD", nullptr);
    }
    if (!c.sideFile.empty()) {
      ASSERT_TRUE(std::filesystem::exists(dir_.file(c.sideFile)));
    }

    const GDALDatasetWrapper::BandDescription band = Open(path).DescribeBand(1);
    Dataset gdal = OpenWithGDAL(path);
    GDALRasterBand& gdalBand = *gdal->GetRasterBand(1);
    int blockWidth = 0, blockHeight = 0;
    gdalBand.GetBlockSize(&blockWidth, &blockHeight);
    EXPECT_EQ(std::make_pair(band.blockWidth, band.blockHeight), std::make_pair(blockWidth, blockHeight));
    EXPECT_EQ(band.overviews, GDALOverviews(gdalBand));
    EXPECT_EQ(std::make_pair(band.blockWidth, band.blockHeight), c.block);
    EXPECT_EQ(band.overviews, c.expected);
  }
}

TEST_F(Describe, MaskFlagsOfPlainNodataMaskFileAndAlphaBands) {
  const std::string plain = dir_.file("plain.tif");
  testsupport::MakeGTiff(plain, 2);
  const std::string nodata = dir_.file("nodata.tif");
  {
    Dataset ds = Create(nodata, 8, 6, 1);
    ds->GetRasterBand(1)->SetNoDataValue(0);
  }
  const std::string msk = dir_.file("masked.tif");
  testsupport::MakeGTiffWithMaskFile(msk);
  // The file must have its mask beside it, otherwise this case would not cover an external mask.
  ASSERT_TRUE(std::filesystem::exists(msk + ".msk"));
  const std::string rgba = dir_.file("rgba.tif");
  { Dataset ds = Create(rgba, 8, 6, 4, {"PHOTOMETRIC=RGB", "ALPHA=YES"}); }

  struct Case {
    std::string path;
    // One entry per band, and the size doubles as the expected band count. In the RGBA file the
    // three colour bands take their mask from the alpha band, while the alpha band itself counts
    // as all valid.
    std::vector<int> flags;  // of band 1, 2, ...
  } cases[] = {
      {plain, {GMF_ALL_VALID, GMF_ALL_VALID}},
      {nodata, {GMF_NODATA}},
      {msk, {GMF_PER_DATASET}},
      {rgba, {GMF_ALPHA | GMF_PER_DATASET, GMF_ALPHA | GMF_PER_DATASET, GMF_ALPHA | GMF_PER_DATASET,
              GMF_ALL_VALID}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    GDALDatasetWrapper& wrapper = Open(c.path);
    // This has to stop the test on a mismatch, because the loop indexes flags by band. GDAL
    // numbers bands from 1, so band b is found at flags[b - 1].
    ASSERT_EQ(wrapper.GetRasterCount(), static_cast<int>(c.flags.size()));
    Dataset gdal = OpenWithGDAL(c.path);
    for (int b = 1; b <= wrapper.GetRasterCount(); ++b) {
      SCOPED_TRACE(b);
      const int flags = wrapper.DescribeBand(b).maskFlags;
      EXPECT_EQ(flags, c.flags[b - 1]);
      EXPECT_EQ(flags, gdal->GetRasterBand(b)->GetMaskFlags());
    }
  }
}

TEST_F(Describe, ColourTableEntryCountOrNone) {
  GDALColorTable table;
  const GDALColorEntry entries[] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}};
  for (int i = 0; i < 3; ++i) table.SetColorEntry(i, &entries[i]);

  // GeoTIFF keeps a palette of 2^bits entries: 256 for Byte, 65536 for UInt16.
  const std::string byte = dir_.file("paletted.tif");
  { Create(byte, 8, 6, 1)->GetRasterBand(1)->SetColorTable(&table); }
  const std::string uint16 = dir_.file("paletted16.tif");
  { Create(uint16, 8, 6, 1, {}, GDT_UInt16)->GetRasterBand(1)->SetColorTable(&table); }
  // A VRT keeps the entries it is given.
  const std::string vrt = dir_.file("paletted.vrt");
  testsupport::WriteFile(vrt,
                         "<VRTDataset rasterXSize=\"8\" rasterYSize=\"6\">\n"
                         "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
                         "    <ColorInterp>Palette</ColorInterp>\n    <ColorTable>\n"
                         "      <Entry c1=\"0\" c2=\"0\" c3=\"0\" c4=\"255\"/>\n"
                         "      <Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/>\n"
                         "      <Entry c1=\"0\" c2=\"255\" c3=\"0\" c4=\"255\"/>\n"
                         "    </ColorTable>\n  </VRTRasterBand>\n</VRTDataset>\n");
  const std::string plain = dir_.file("plain.tif");
  testsupport::MakeGTiff(plain);

  struct Case {
    std::string path;
    std::optional<int> entries;
  } cases[] = {{byte, 256}, {uint16, 65536}, {vrt, 3}, {plain, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<int> entries = Open(c.path).DescribeBand(1).colorEntries;
    EXPECT_EQ(entries, c.entries);
    Dataset gdal = OpenWithGDAL(c.path);
    const GDALColorTable* held = gdal->GetRasterBand(1)->GetColorTable();
    // A band without a colour table must give no value at all, so that it cannot be mistaken for a
    // table with 0 entries.
    EXPECT_EQ(entries, held != nullptr ? std::optional<int>(held->GetColorEntryCount()) : std::nullopt);
  }
}

using Fields = std::map<std::wstring, std::wstring>;

// A null object is taken as no fields, since the wrapper returns null for a band without metadata.
// The map makes comparisons independent of the order in which the fields are listed.
Fields FieldsOf(const boost::shared_ptr<MifObject>& object) {
  Fields out;
  if (object) {
    for (const auto& [key, value] : object->GetStringFields()) out[key] = value;
  }
  return out;
}

// GDAL's items of a band's default domain, split at their first "=".
Fields GDALBandMetadata(GDALRasterBand& band) {
  Fields out;
  // The list belongs to the band and is not freed here. Splitting at the first equals sign keeps
  // later ones in the value: "FORMULA=a=b" gives the key FORMULA and the value a=b. Entries
  // without an equals sign are skipped.
  if (char** items = band.GetMetadata(nullptr)) {
    for (char** item = items; *item != nullptr; ++item) {
      const std::string text = *item;
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) out[W(text.substr(0, equals))] = W(text.substr(equals + 1));
    }
  }
  return out;
}

TEST_F(Describe, BandDescriptionAndDefaultDomainMetadataOfAGeoTIFF) {
  const std::string path = dir_.file("described.tif");
  {
    Dataset ds = Create(path, 8, 6, 2);
    GDALRasterBand* first = ds->GetRasterBand(1);
    // The two escaped bytes are the UTF-8 form of one accented letter. The wrapper has to return
    // it as the single wide character U+00E9, which a byte-by-byte widening would not do.
    first->SetDescription("near infrared \xc3\xa9");
    first->SetMetadataItem("STATISTICS_MEAN", "1.5");
    first->SetMetadataItem("FORMULA", "a=b");
    // An item in another domain, which must not turn up in the fields expected from the default
    // domain below.
    first->SetMetadataItem("ELSEWHERE", "x", "OTHER_DOMAIN");
  }
  GDALDatasetWrapper& wrapper = Open(path);
  const GDALDatasetWrapper::BandDescription first = wrapper.DescribeBand(1);
  EXPECT_EQ(first.description, L"near infrared \u00e9");
  EXPECT_EQ(FieldsOf(first.metadata), (Fields{{L"FORMULA", L"a=b"}, {L"STATISTICS_MEAN", L"1.5"}}));
  const GDALDatasetWrapper::BandDescription second = wrapper.DescribeBand(2);
  EXPECT_EQ(second.description, L"");
  // No metadata means a null pointer, not an object without fields. FieldsOf would hide that
  // difference, so the pointer is tested directly.
  EXPECT_EQ(second.metadata, nullptr);

  Dataset gdal = OpenWithGDAL(path);
  EXPECT_EQ(first.description, W(gdal->GetRasterBand(1)->GetDescription()));
  EXPECT_EQ(FieldsOf(first.metadata), GDALBandMetadata(*gdal->GetRasterBand(1)));
  EXPECT_EQ(gdal->GetRasterBand(2)->GetMetadata(nullptr), nullptr);
}

TEST_F(Describe, NetCDFVariableAttributesAreTheBandMetadata) {
  const std::string path = dir_.file("temperature.nc");
  {
    GDALDriver* netcdf = GetGDALDriverManager()->GetDriverByName("netCDF");
    if (netcdf == nullptr) GTEST_SKIP() << "no netCDF driver";
    Dataset ds(netcdf->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
    ASSERT_TRUE(ds);
    // The group, dimensions, array and attributes are declared after the dataset, so they are
    // released before it closes at the end of the block. Only then is the file complete for the
    // wrapper to open.
    auto root = ds->GetRootGroup();
    auto y = root->CreateDimension("y", std::string(), std::string(), 4, nullptr);
    auto x = root->CreateDimension("x", std::string(), std::string(), 5, nullptr);
    auto array = root->CreateMDArray("temp", {y, x}, GDALExtendedDataType::Create(GDT_Float32), nullptr);
    ASSERT_TRUE(array);
    const std::pair<const char*, const char*> texts[] = {
        {"long_name", "air temperature"}, {"units", "K"}, {"comment", "a=b"}};
    for (const auto& [name, value] : texts) {
      auto attribute = array->CreateAttribute(name, {}, GDALExtendedDataType::CreateString(), nullptr);
      ASSERT_TRUE(attribute && attribute->Write(value));
    }
    auto scale = array->CreateAttribute("valid_max", {}, GDALExtendedDataType::Create(GDT_Float64), nullptr);
    ASSERT_TRUE(scale && scale->Write(330.0));
    // The 20 values fill the array of 4 rows by 5 columns. Null for step and stride means
    // consecutive elements in row order, so the vector must hold at least 4 * 5 floats.
    std::vector<float> values(20, 280.0f);
    const GUInt64 start[2] = {0, 0};
    const size_t count[2] = {4, 5};
    ASSERT_TRUE(array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32),
                             values.data()));
  }
  const GDALDatasetWrapper::BandDescription band = Open(path).DescribeBand(1);
  const Fields fields = FieldsOf(band.metadata);
  EXPECT_EQ(fields.at(L"long_name"), L"air temperature");
  EXPECT_EQ(fields.at(L"units"), L"K");
  EXPECT_EQ(fields.at(L"comment"), L"a=b");
  // This item was not written above: the netCDF driver adds it from the name of the variable.
  EXPECT_EQ(fields.at(L"NETCDF_VARNAME"), L"temp");
  // Only the presence of the numeric attribute is asserted here, since its text form is the
  // driver's choice. The comparison with GDAL's own list below covers the value.
  EXPECT_EQ(fields.count(L"valid_max"), 1u);

  Dataset gdal = OpenWithGDAL(path);
  EXPECT_EQ(fields, GDALBandMetadata(*gdal->GetRasterBand(1)));
  EXPECT_EQ(band.description, W(gdal->GetRasterBand(1)->GetDescription()));
}

// The reads run under the global open lock for a dataset of a thread-unsafe driver, and only
// then, and the lock is let go when they return.
TEST_F(Describe, LockIsHeldWhileAThreadUnsafeDatasetIsRead) {
  for (bool threadUnsafe : {false, true}) {
    SCOPED_TRACE(threadUnsafe ? "thread-unsafe driver" : "thread-safe driver");
    const std::string path = dir_.file(threadUnsafe ? "unsafe.raw" : "safe.raw");
    testsupport::WriteMetadataFake(path, {"!band", "@RPC", "LINE_OFF=1"}, threadUnsafe);
    GDALDatasetWrapper& wrapper = Open(path);
    // Clears what the open logged, so that the counts below cover only the three calls under test.
    testsupport::ResetMetadataLog();
    wrapper.DescribeBand(1);
    EXPECT_FALSE(testsupport::GlobalOpenLockHeldElsewhere()) << "lock kept after DescribeBand";
    EXPECT_FALSE(wrapper.GetGCPs().has_value());
    // The fake file has an RPC domain with LINE_OFF alone, so the domain is read but yields no
    // model.
    EXPECT_FALSE(wrapper.HasRPC());
    EXPECT_FALSE(testsupport::GlobalOpenLockHeldElsewhere()) << "lock kept after the calls";
    const testsupport::MetadataDriverLog& log = testsupport::MetadataLog();
    // Band metadata, overviews, mask flags, colour table; the GCP count.
    EXPECT_EQ(log.readsLockHeld, std::vector<bool>(5, threadUnsafe));
    EXPECT_EQ(log.lockHeldInGetMetadata, std::vector<bool>(1, threadUnsafe));  // the RPC domain
  }
}

TEST_F(Describe, BandNumbersOutsideTheBandsAndWrappersWithoutDatasetRaise) {
  const std::string path = dir_.file("two.tif");
  testsupport::MakeGTiff(path, 2);
  GDALDatasetWrapper& wrapper = Open(path);
  // Covers both edges of a two-band file: 0 and -1 lie below the first band, and 3 is the first
  // number past the last.
  for (int band : {0, -1, 3, 1000}) {
    SCOPED_TRACE(band);
    // GDAL reports an error itself when asked for a band that does not exist. A count of 0 shows
    // that the wrapper raises its own error without such a message reaching the caller.
    MessageCounter counter;
    EXPECT_EQ(ErrorOf([&] { wrapper.DescribeBand(band); }), kNoSuchBand);
    EXPECT_EQ(counter.messages, 0) << "GDAL reported the band number";
  }
  // The last valid number is accepted, and the refused calls before it have left the wrapper
  // usable.
  EXPECT_EQ(ErrorOf([&] { wrapper.DescribeBand(2); }), "");

  GDALDatasetWrapper empty;
  EXPECT_EQ(ErrorOf([&] { empty.DescribeBand(1); }), kNoDataset);
  EXPECT_EQ(ErrorOf([&] { empty.GetGCPs(); }), kNoDataset);
  EXPECT_EQ(ErrorOf([&] { empty.HasRPC(); }), kNoDataset);
}

}  // namespace

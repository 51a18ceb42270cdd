// The settings of a dataset (the library's defaults below the coverage's configuration items)
// and the describe path that rests on them: each coverage opened once per call, no folder
// listing on open with side files still found as GDAL finds them, the settings in force for the
// opens and the later reads of the dataset, path-specific settings of network objects.
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gdallib/datasetsettings.h"
#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/identifieruri.h"
#include "host/common.h"
#include "host/raster.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using namespace korlin::gdallib;
using testsupport::FakeRasterDriver;
using testsupport::FileURI;
using testsupport::TempDir;

namespace {

const char* const kReaddir = "GDAL_DISABLE_READDIR_ON_OPEN";
const char* const kMaxRetry = "GDAL_HTTP_MAX_RETRY";

class DatasetSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRasterDriver::RegisterAll();
    Environment::Initialize();
    safe.ClearHooks();
  }
  void TearDown() override { safe.ClearHooks(); }

  urilib::URI SafeFile(const std::string& name) {
    const std::string path = dir.file(name);
    safe.WriteRaster(path);
    return FileURI(path);
  }

  FakeRasterDriver& safe = FakeRasterDriver::Safe();
  TempDir dir;
};

struct GdalCloser {
  void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using RawDataset = std::unique_ptr<GDALDataset, GdalCloser>;

RawDataset RawOpen(const std::string& path) {
  return RawDataset(GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER, nullptr,
                                                       nullptr, nullptr)));
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The settings seen inside the fake driver's open and reads, by key.
struct Seen {
  std::vector<std::string> inOpen, inRead;
};

std::string Value(const char* key) {
  const char* v = CPLGetConfigOption(key, nullptr);
  return v ? v : "(unset)";
}

TEST_F(DatasetSettings, DefaultsAndItemsAreInForceForOpensAndReadsAndWithdrawnAfter) {
  struct Case {
    const char* name;
    std::vector<std::wstring> items;
    const char* hostRetry;  // set process-wide by the host before the calls, or null
    std::string readdir, retry;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, nullptr, "YES", "2"},
      {"an item wins over a default", {L"GDAL_DISABLE_READDIR_ON_OPEN=NO"}, nullptr, "NO", "2"},
      {"keys compare without case", {L"gdal_http_max_retry=9"}, nullptr, "YES", "9"},
      {"the host's own value wins", {}, "7", "YES", "7"},
      {"an item wins over the host", {L"GDAL_HTTP_MAX_RETRY=1"}, "7", "YES", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPLSetConfigOption(kMaxRetry, c.hostRetry);
    std::mutex mutex;
    Seen seen;
    safe.SetOnOpen([&](const std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.inOpen = {Value(kReaddir), Value(kMaxRetry)};
    });
    safe.SetOnRead([&](const std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.inRead = {Value(kReaddir), Value(kMaxRetry)};
    });
    const urilib::URI id = BuildIdentifierURI(SafeFile("s.bin").getFilePath(), c.items);
    GDALDatasetWrapper wrapper;
    wrapper.Open(id);
    EXPECT_EQ(seen.inOpen, (std::vector<std::string>{c.readdir, c.retry}));
    wrapper.GetFileList();
    EXPECT_EQ(seen.inRead, (std::vector<std::string>{c.readdir, c.retry})) << "GetFileList";
    seen.inRead.clear();
    wrapper.GetGridBoundary(false);
    EXPECT_EQ(seen.inRead, (std::vector<std::string>{c.readdir, c.retry})) << "GetGridBoundary";
    // Nothing stays behind on the thread; the host's value is untouched.
    EXPECT_EQ(CPLGetThreadLocalConfigOption(kReaddir, nullptr), nullptr);
    EXPECT_EQ(CPLGetThreadLocalConfigOption(kMaxRetry, nullptr), nullptr);
    EXPECT_EQ(CPLGetThreadLocalConfigOption("gdal_http_max_retry", nullptr), nullptr);
    EXPECT_EQ(Value(kMaxRetry), c.hostRetry ? c.hostRetry : "(unset)");
    safe.ClearHooks();
  }
  CPLSetConfigOption(kMaxRetry, nullptr);
}

TEST_F(DatasetSettings, BandReadsOfGetAttributesSeeTheSettingsOnEveryBand) {
  // get_Attributes reads each band's colour interpretation after the open: every read sees the
  // coverage's settings, however many bands there are.
  const std::string path = dir.file("three.bin");
  safe.WriteRaster(path, 3);
  std::mutex mutex;
  std::vector<std::string> seen;
  safe.SetOnRead([&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(Value(kReaddir));
  });
  const urilib::URI id = BuildIdentifierURI(txt::widen(path), {});
  EXPECT_EQ(GridCoverageIdentifierGDAL().get_Attributes(id).size(), 3u);
  EXPECT_EQ(seen, std::vector<std::string>(3, "YES"));
  EXPECT_EQ(CPLGetThreadLocalConfigOption(kReaddir, nullptr), nullptr);
}

TEST_F(DatasetSettings, NestedScopesGiveBackWhatWasThereBefore) {
  CPLSetThreadLocalConfigOption(kMaxRetry, "5");  // the host's own thread-local value
  const SettingPairs outer = {{kReaddir, "YES"}, {kMaxRetry, "2"}};
  const SettingPairs inner = {{kReaddir, "NO"}, {kReaddir, "EMPTY_DIR"}};
  {
    const ThreadLocalSettings a(outer);
    {
      const ThreadLocalSettings b(inner);
      EXPECT_EQ(Value(kReaddir), "EMPTY_DIR");
      EXPECT_EQ(Value(kMaxRetry), "2");
    }
    EXPECT_EQ(Value(kReaddir), "YES");
    EXPECT_EQ(Value(kMaxRetry), "2");
  }
  EXPECT_EQ(CPLGetThreadLocalConfigOption(kReaddir, nullptr), nullptr);
  EXPECT_EQ(Value(kMaxRetry), "5");
  CPLSetThreadLocalConfigOption(kMaxRetry, nullptr);
}

TEST_F(DatasetSettings, HostSequenceOpensACoverageOnceInEachCallThatReadsIt) {
  // A file without sub-datasets, and a VRT whose two sub-datasets are files of the safe driver.
  const urilib::URI single = SafeFile("single.bin");
  const urilib::URI a = SafeFile("a.bin"), b = SafeFile("b.bin");
  const std::string tif = dir.file("band.tif");
  testsupport::MakeGTiff(tif);
  const std::string vrt = dir.file("list.vrt");
  testsupport::WriteSubDatasetVrt(vrt, tif,
                                  {{"SUBDATASET_1_NAME", txt::narrow(a.getFilePath())},
                                   {"SUBDATASET_2_NAME", txt::narrow(b.getFilePath())}});
  GridCoverageIdentifierGDAL identifier;
  std::map<std::string, int> opens;
  std::mutex mutex;
  safe.SetOnOpen([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    ++opens[path];
  });
  auto describe = [&](const urilib::URI& input) {
    for (const urilib::URI& coverage : identifier.get_Coverages(input)) {
      identifier.get_Attributes(coverage);
      GDALDatasetWrapper wrapper;
      wrapper.Open(coverage);
      wrapper.GetFileList();
      wrapper.GetMetadata();
    }
  };
  describe(single);
  EXPECT_EQ(opens[txt::narrow(single.getFilePath())], 3) << "get_Coverages, get_Attributes, Open";
  describe(FileURI(vrt));
  // The sub-datasets are not opened by the VRT's enumeration: get_Attributes and Open each.
  EXPECT_EQ(opens[txt::narrow(a.getFilePath())], 2);
  EXPECT_EQ(opens[txt::narrow(b.getFilePath())], 2);
  // Open of the VRT itself opens its first sub-dataset once, after the VRT.
  opens.clear();
  GDALDatasetWrapper wrapper;
  wrapper.Open(FileURI(vrt));
  EXPECT_EQ(opens, (std::map<std::string, int>{{txt::narrow(a.getFilePath()), 1}}));
}

// Side files that GDAL finds by listing the folder are found as well when it probes for them.
TEST_F(DatasetSettings, SideFilesAreFoundWithoutFolderListing) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string&)> make;
  };
  const std::string geoTiff = dir.file("g.tif");
  auto plainTiff = [](const std::string& path) {
    RawDataset ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), 8, 6, 1, GDT_Byte, nullptr));
  };
  const std::vector<Case> cases = {
      {"aux.xml", dir.file("aux.tif"),
       [&](const std::string& p) {
         plainTiff(p);
         testsupport::WriteFile(p + ".aux.xml",
                                "<PAMDataset><Metadata><MDI key=\"K\">v</MDI></Metadata>"
                                "</PAMDataset>\n");
       }},
      {".msk", dir.file("mask.tif"), [](const std::string& p) { testsupport::MakeGTiffWithMaskFile(p); }},
      {".ovr", dir.file("ovr.tif"),
       [&](const std::string& p) {
         plainTiff(p);
         RawDataset ds = RawOpen(p);  // read-only: the overviews go to an .ovr file
         int level = 2;
         ASSERT_EQ(ds->BuildOverviews("NEAREST", 1, &level, 0, nullptr, nullptr, nullptr), CE_None);
       }},
      {".tfw", dir.file("world.tif"),
       [&](const std::string& p) {
         plainTiff(p);
         testsupport::WriteFile(dir.file("world.tfw"), "2\n0\n0\n-2\n100.5\n200.5\n");
       }},
      {"upper-case .TFW", dir.file("upper.tif"),
       [&](const std::string& p) {
         plainTiff(p);
         testsupport::WriteFile(dir.file("upper.TFW"), "2\n0\n0\n-2\n100.5\n200.5\n");
       }},
      {"ENVI .hdr", dir.file("e.img"),
       [](const std::string& p) {
         RawDataset ds(GetGDALDriverManager()->GetDriverByName("ENVI")->Create(
             p.c_str(), 8, 6, 1, GDT_Byte, nullptr));
         double gt[6] = {10, 1, 0, 20, 0, -1};
         ds->SetGeoTransform(gt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.file);
    RawDataset raw = RawOpen(c.file);  // GDAL's own answer, with the folder listed
    ASSERT_TRUE(raw);
    std::vector<std::string> rawFiles;
    char** list = raw->GetFileList();
    for (char** f = list; f && *f; ++f) rawFiles.push_back(*f);
    CSLDestroy(list);
    double gt[6];
    const bool rawGeoreferenced = raw->GetGeoTransform(gt) == CE_None;

    GDALDatasetWrapper wrapper;
    wrapper.Open(FileURI(c.file));
    std::vector<std::string> files;
    for (const std::wstring& f : wrapper.GetFileList()) files.push_back(txt::narrow(f));
    EXPECT_EQ(Sorted(files), Sorted(rawFiles));
    EXPECT_GE(files.size(), 2u) << "the side file is among the files";
    const auto grid = wrapper.GetGridBoundary(false);
    EXPECT_EQ(grid->get_GridCRS()->get_CRS() != nullptr, rawGeoreferenced);
    GDALRasterBand* band = wrapper.GetRasterBand(1);
    EXPECT_EQ(band->GetMaskFlags(), raw->GetRasterBand(1)->GetMaskFlags());
    EXPECT_EQ(band->GetOverviewCount(), raw->GetRasterBand(1)->GetOverviewCount());
    char** domains = raw->GetMetadataDomainList();
    EXPECT_EQ(wrapper.GetMetadata().size(), static_cast<std::size_t>(CSLCount(domains)));
    CSLDestroy(domains);
  }
}

TEST(DatasetSettingsRules, NetworkObjectPathOfIdentifiers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/vsis3/b/k.tif", "/vsis3/b/k.tif"},
      {"NETCDF:\"/vsis3/b/k.nc\":sst", "/vsis3/b/k.nc"},
      {"HDF5:\"/vsigs/b/k.h5\"://grp/var", "/vsigs/b/k.h5"},
      {"GTIFF_DIR:2:/vsis3/b/k.tif", "/vsis3/b/k.tif"},
      {"/vsicurl/http://127.0.0.1/x.tif", "/vsicurl/http://127.0.0.1/x.tif"},
      {"/data/a.tif", ""},
      {"/vsimem/a.tif", ""},
      {"NETCDF:\"/data/a.nc\":sst", ""},
      {"/data/vsis3/a.tif", ""},  // a folder that happens to be named like a prefix
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkObjectPath(c.first), c.second) << c.first;
}

TEST(DatasetSettingsRules, PathSettingsLiveWhileRegisteredNewestWins) {
  const std::string path = "/vsis3/gdallib-test-bucket/k.tif";
  const char* key = "GDALLIB_T_PATH";
  auto valueAt = [&](const std::string& p) {
    const char* v = VSIGetPathSpecificOption(p.c_str(), key, nullptr);
    return std::string(v ? v : "(unset)");
  };
  EXPECT_EQ(RegisterPathSettings("", {L"GDALLIB_T_PATH=x"}), nullptr);
  {
    auto first = RegisterPathSettings(path, {L"GDALLIB_T_PATH=one"});
    EXPECT_EQ(valueAt(path), "one");
    EXPECT_EQ(valueAt(path + ".aux.xml"), "one") << "side files of the object share them";
    EXPECT_EQ(valueAt("/vsis3/gdallib-test-bucket/other.tif"), "(unset)");
    EXPECT_STREQ(VSIGetPathSpecificOption(path.c_str(), kReaddir, nullptr), "YES");
    EXPECT_EQ(CPLGetConfigOption(key, nullptr), nullptr) << "no thread-local or global option";
    auto second = RegisterPathSettings(path, {L"GDALLIB_T_PATH=two"});
    EXPECT_EQ(valueAt(path), "two");
    second.reset();
    EXPECT_EQ(valueAt(path), "one");
  }
  EXPECT_EQ(valueAt(path), "(unset)");
  EXPECT_EQ(VSIGetPathSpecificOption(path.c_str(), kReaddir, nullptr), nullptr);
}

}  // namespace

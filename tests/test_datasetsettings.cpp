// The settings of a dataset (the library's defaults below the coverage's configuration items)
// and the describe path that rests on them: each coverage opened once per call, no folder
// listing on open with side files still found as GDAL finds them, the settings in force for the
// opens and the later reads of the dataset, path-specific settings of network objects.
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifieruri.h"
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
const char* const kReaddirLimit = "GDAL_READDIR_LIMIT_ON_OPEN";

class DatasetSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRasterDriver::RegisterAll();
    Environment::Initialize();
    safe.ClearHooks();
  }
  void TearDown() override { safe.ClearHooks(); }

  urilib::URI SafeFile(const std::string& name, const TempDir* in = nullptr) {
    const std::string path = (in ? *in : dir).file(name);
    safe.WriteRaster(path);
    return FileURI(path);
  }

  // A folder too large to be listed on open: its entries fill more than one block.
  const TempDir& BigFolder() {
    if (!bigFilled) {
      for (int i = 0; i < 300; ++i) {
        testsupport::WriteFile(big.file("filler_with_a_long_name_" + std::to_string(i) + ".txt"), "");
      }
      bigFilled = true;
    }
    return big;
  }

  void SideFilesAreFoundAsGDALFindsThem(const TempDir& dir);

  FakeRasterDriver& safe = FakeRasterDriver::Safe();
  TempDir dir;  // small: listed on open

 private:
  TempDir big;
  bool bigFilled = false;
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

TEST_F(DatasetSettingsTest, DefaultsAndItemsAreInForceForOpensAndReadsAndWithdrawnAfter) {
  struct Case {
    const char* name;
    std::vector<std::wstring> items;
    const char* hostRetry;  // set process-wide by the host before the calls, or null
    bool bigFolder;         // the file is in a folder too large to be listed on open
    std::string readdir, retry, limit;
  };
  // By default a small folder is listed, with GDAL's listing bounded; a large one is not.
  const std::vector<Case> cases = {
      {"defaults, small folder", {}, nullptr, false, "NO", "2", "64"},
      {"defaults, large folder", {}, nullptr, true, "YES", "2", "(unset)"},
      {"an item wins over a default", {L"GDAL_DISABLE_READDIR_ON_OPEN=NO"}, nullptr, true, "NO",
       "2", "(unset)"},
      {"an item keeps a small folder unlisted", {L"GDAL_DISABLE_READDIR_ON_OPEN=YES"}, nullptr,
       false, "YES", "2", "(unset)"},
      {"keys compare without case", {L"gdal_http_max_retry=1"}, nullptr, true, "YES", "1",
       "(unset)"},
      {"an item cannot lift a default bound", {L"GDAL_HTTP_MAX_RETRY=9"}, nullptr, true, "YES",
       "2", "(unset)"},
      {"the host's own value wins", {}, "7", true, "YES", "7", "(unset)"},
      {"an item shortens the host's bound", {L"GDAL_HTTP_MAX_RETRY=1"}, "7", true, "YES", "1",
       "(unset)"},
      {"an item cannot lift the host's bound", {L"GDAL_HTTP_MAX_RETRY=5"}, "3", true, "YES", "3",
       "(unset)"},
      {"an item not applied leaves the default", {L"GDAL_DISABLE_READDIR_ON_OPEN=maybe"}, nullptr,
       false, "NO", "2", "64"},
      {"an allowed value", {L"GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR"}, nullptr, false,
       "EMPTY_DIR", "2", "(unset)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPLSetConfigOption(kMaxRetry, c.hostRetry);
    std::mutex mutex;
    Seen seen;
    const auto values = [&] { return std::vector<std::string>{Value(kReaddir), Value(kMaxRetry), Value(kReaddirLimit)}; };
    safe.SetOnOpen([&](const std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.inOpen = values();
    });
    safe.SetOnRead([&](const std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.inRead = values();
    });
    const std::vector<std::string> expected{c.readdir, c.retry, c.limit};
    const urilib::URI file = SafeFile("s.bin", c.bigFolder ? &BigFolder() : nullptr);
    const urilib::URI id = BuildIdentifierURI(file.getFilePath(), c.items);
    GDALDatasetWrapper wrapper;
    wrapper.Open(id);
    EXPECT_EQ(seen.inOpen, expected);
    wrapper.GetFileList();
    EXPECT_EQ(seen.inRead, expected) << "GetFileList";
    seen.inRead.clear();
    wrapper.GetGridBoundary(false);
    EXPECT_EQ(seen.inRead, expected) << "GetGridBoundary";
    // Nothing stays behind on the thread; the host's value is untouched.
    EXPECT_EQ(CPLGetThreadLocalConfigOption(kReaddir, nullptr), nullptr);
    EXPECT_EQ(CPLGetThreadLocalConfigOption(kReaddirLimit, nullptr), nullptr);
    EXPECT_EQ(CPLGetThreadLocalConfigOption(kMaxRetry, nullptr), nullptr);
    EXPECT_EQ(CPLGetThreadLocalConfigOption("gdal_http_max_retry", nullptr), nullptr);
    EXPECT_EQ(Value(kMaxRetry), c.hostRetry ? c.hostRetry : "(unset)");
    safe.ClearHooks();
  }
  CPLSetConfigOption(kMaxRetry, nullptr);
}

TEST_F(DatasetSettingsTest, BandReadsOfGetAttributesSeeTheSettingsOnEveryBand) {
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
  EXPECT_EQ(seen, std::vector<std::string>(3, "NO"));  // a small folder: listed
  EXPECT_EQ(CPLGetThreadLocalConfigOption(kReaddir, nullptr), nullptr);
}

TEST_F(DatasetSettingsTest, NestedScopesGiveBackWhatWasThereBeforeAndLeaveEqualValuesAlone) {
  CPLSetThreadLocalConfigOption(kMaxRetry, "5");  // the host's own thread-local value
  const SettingPairs outer = {{kReaddir, "YES"}, {kMaxRetry, "2"}};
  const SettingPairs inner = {{kReaddir, "NO"}, {kReaddir, "EMPTY_DIR"}};
  {
    const SettingsInForce a(outer);
    EXPECT_EQ(a.KeysChanged(), (std::vector<std::string>{kReaddir, kMaxRetry}));
    {
      const SettingsInForce same(outer);  // a nested scope of the same settings changes nothing
      EXPECT_TRUE(same.KeysChanged().empty());
      const SettingsInForce b(inner);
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

// The host's own thread-local value of a key survives an open whose URI names the same key, and
// is in force again for everything after the library's calls.
TEST_F(DatasetSettingsTest, HostThreadLocalValueSurvivesAnOpenNamingTheKey) {
  const char* kRegion = "AWS_REGION";
  CPLSetThreadLocalConfigOption(kRegion, "eu-west-1");
  CPLSetThreadLocalConfigOption(kMaxRetry, "1");
  std::string inOpen;
  safe.SetOnOpen([&](const std::string&) { inOpen = Value(kRegion) + " " + Value(kMaxRetry); });
  const urilib::URI id = BuildIdentifierURI(SafeFile("r.bin").getFilePath(),
                                            {L"AWS_REGION=us-west-2", L"GDAL_HTTP_MAX_RETRY=0"});
  {
    GDALDatasetWrapper wrapper;
    wrapper.Open(id);
    EXPECT_EQ(inOpen, "us-west-2 0");
    EXPECT_STREQ(CPLGetThreadLocalConfigOption(kRegion, nullptr), "eu-west-1");
    EXPECT_STREQ(CPLGetThreadLocalConfigOption(kMaxRetry, nullptr), "1");
    {
      // A local dataset's later reads need no settings: the handle changes nothing (a network
      // dataset's handle puts them in force, see test_s3).
      const boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
      EXPECT_EQ(Value(kRegion), "eu-west-1");
    }
    EXPECT_STREQ(CPLGetThreadLocalConfigOption(kRegion, nullptr), "eu-west-1");
    GridCoverageIdentifierGDAL().get_Attributes(id);
    EXPECT_STREQ(CPLGetThreadLocalConfigOption(kRegion, nullptr), "eu-west-1");
  }
  CPLSetThreadLocalConfigOption(kRegion, nullptr);
  CPLSetThreadLocalConfigOption(kMaxRetry, nullptr);
}

// A driver's reading option from an item changes how that file is read: GDAL_PAM_ENABLED=NO
// leaves the .aux.xml side file unread, for this dataset only.
TEST_F(DatasetSettingsTest, AllowedReadingOptionChangesTheReadOfItsDatasetOnly) {
  const std::string tif = dir.file("pam.tif");
  testsupport::MakeGTiff(tif);
  testsupport::WriteFile(tif + ".aux.xml",
                         "<PAMDataset><Metadata><MDI key=\"SIDE\">v</MDI></Metadata></PAMDataset>\n");
  auto hasSideItem = [](GDALDatasetWrapper& wrapper) {
    for (const auto& domain : wrapper.GetMetadata()) {
      for (const auto& item : domain.second->GetStringFields()) {
        if (item.first == L"SIDE") return true;
      }
    }
    return false;
  };
  GDALDatasetWrapper plain, withoutPam;
  withoutPam.Open(BuildIdentifierURI(txt::widen(tif), {L"GDAL_PAM_ENABLED=NO"}));
  plain.Open(FileURI(tif));
  EXPECT_FALSE(hasSideItem(withoutPam));
  EXPECT_TRUE(hasSideItem(plain));
}

TEST_F(DatasetSettingsTest, HostSequenceOpensACoverageOnceInEachCallThatReadsIt) {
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

// Side files that GDAL finds by listing the folder are found as well in a small folder the
// library lets GDAL list (bounded) and in a large one where GDAL probes for each by name.
TEST_F(DatasetSettingsTest, SideFilesAreFoundInSmallAndLargeFolders) {
  // Small by its size, but with more names than GDAL's bounded listing takes: GDAL drops the
  // listing and probes, and finds the side files all the same.
  TempDir crowded;
  for (int i = 0; i < 100; ++i) testsupport::WriteFile(crowded.file("f" + std::to_string(i)), "");
  struct stat folder;
  ASSERT_EQ(::stat(crowded.path().c_str(), &folder), 0);
  ASSERT_LE(folder.st_size, 4096) << "the folder must still count as small";
  const std::vector<std::pair<const char*, const TempDir*>> folders = {
      {"small folder", &dir}, {"large folder", &BigFolder()}, {"small folder of many names", &crowded}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.first);
    SideFilesAreFoundAsGDALFindsThem(*f.second);
  }
}

void DatasetSettingsTest::SideFilesAreFoundAsGDALFindsThem(const TempDir& dir) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string&)> make;
  };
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
      {"NETCDF:/vsis3/b/k.nc:sst", "/vsis3/b/k.nc"},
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

TEST(DatasetSettingsRules, S3ObjectPathNamesOneObjectOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/vsis3/b/k.tif", "/vsis3/b/k.tif"},
      {"NETCDF:\"/vsis3/b/k.nc\":sst", "/vsis3/b/k.nc"},
      {"GTIFF_DIR:2:/vsis3/b/k.tif", "/vsis3/b/k.tif"},
      {"/vsis3/b/", ""},          // a prefix: every object of the bucket
      {"/vsis3/b/dir/", ""},
      {"/vsis3/b", ""},
      {"/vsis3/", ""},
      {"NETCDF:\"/vsis3/\":x", ""},
      {"/vsigs/b/k.tif", ""},     // AWS options mean nothing to other file systems
      {"/vsizip//vsis3/b/a.zip/k.tif", ""},  // not the object GDAL opens first
  };
  for (const auto& c : cases) EXPECT_EQ(S3ObjectPath(c.first), c.second) << c.first;
}

// Object options are the settings of an object of /vsis3/, set for the life of an
// ObjectOptions value only; of two values for one object the newer's values are in force.
TEST(DatasetSettingsRules, ObjectOptionsLiveWithTheirValueNewestWins) {
  const std::string path = "/vsis3/gdallib-test-bucket/k.tif";
  const char* key = "AWS_REGION";
  auto valueAt = [&](const std::string& p) {
    const char* v = VSIGetPathSpecificOption(p.c_str(), key, nullptr);
    return std::string(v ? v : "(unset)");
  };
  const DatasetSettings one = DatasetSettings::Resolve(path, {L"AWS_REGION=eu-west-1"});
  const DatasetSettings two = DatasetSettings::Resolve(path, {L"AWS_REGION=eu-west-2"});
  EXPECT_EQ(one.ObjectPairs(), one.Pairs()) << "the defaults and the applied items";
  EXPECT_EQ(one.ObjectPairs().back(), (std::pair<std::string, std::string>{key, "eu-west-1"}));
  EXPECT_TRUE(DatasetSettings::Resolve("/data/k.tif", {L"AWS_REGION=eu-west-1"}).ObjectPath().empty());
  const DatasetSettings refused = DatasetSettings::Resolve(path, {L"CPL_LOG=/tmp/x"});
  EXPECT_EQ(refused.ObjectPairs(), DefaultDatasetSettings()) << "no item that is not applied";
  {
    const SettingsInForce threadOnly(one);
    EXPECT_EQ(valueAt(path), "eu-west-1") << "thread-local";
    CPLSetThreadLocalConfigOption(key, nullptr);
    EXPECT_EQ(valueAt(path), "(unset)") << "no object option without ObjectOptions";
    CPLSetThreadLocalConfigOption(key, "eu-west-1");
  }
  std::string onOtherThread;
  {
    const ObjectOptions first(one);
    std::thread([&] { onOtherThread = valueAt(path); }).join();
    EXPECT_EQ(onOtherThread, "eu-west-1");
    {
      const ObjectOptions second(two);
      std::thread([&] { onOtherThread = valueAt(path); }).join();
      EXPECT_EQ(onOtherThread, "eu-west-2");
    }
    std::thread([&] { onOtherThread = valueAt(path); }).join();
    EXPECT_EQ(onOtherThread, "eu-west-1");
  }
  std::thread([&] { onOtherThread = valueAt(path); }).join();
  EXPECT_EQ(onOtherThread, "(unset)");
  EXPECT_EQ(CPLGetThreadLocalConfigOption(key, nullptr), nullptr);
}

}  // namespace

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
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/parkeddataset.h"
#include "gdallib/internal/twostageopen.h"
#include "gdallib/networklisting.h"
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

  // A file without sub-datasets, and a VRT whose two sub-datasets are files of the safe driver.
  struct CoverageFiles {
    urilib::URI single, a, b;
    std::string vrt;
  };
  CoverageFiles MakeCoverageFiles() {
    CoverageFiles files{SafeFile("single.bin"), SafeFile("a.bin"), SafeFile("b.bin"), dir.file("list.vrt")};
    const std::string tif = dir.file("band.tif");
    testsupport::MakeGTiff(tif);
    testsupport::WriteSubDatasetVrt(files.vrt, tif,
                                    {{"SUBDATASET_1_NAME", txt::narrow(files.a.getFilePath())},
                                     {"SUBDATASET_2_NAME", txt::narrow(files.b.getFilePath())}});
    return files;
  }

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
  const CoverageFiles files = MakeCoverageFiles();
  const urilib::URI &single = files.single, &a = files.a, &b = files.b;
  const std::string& vrt = files.vrt;
  testsupport::SettleFiles();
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
  // get_Coverages's dataset, parked on the thread for get_Attributes, and by it for Open.
  EXPECT_EQ(opens[txt::narrow(single.getFilePath())], 1) << "get_Coverages alone";
  describe(FileURI(vrt));
  // The sub-datasets are not opened by the VRT's enumeration: get_Attributes opens each, and
  // parks it for Open.
  EXPECT_EQ(opens[txt::narrow(a.getFilePath())], 1);
  EXPECT_EQ(opens[txt::narrow(b.getFilePath())], 1);
  // Open of the VRT itself opens its first sub-dataset once, after the VRT.
  opens.clear();
  GDALDatasetWrapper wrapper;
  wrapper.Open(FileURI(vrt));
  EXPECT_EQ(opens, (std::map<std::string, int>{{txt::narrow(a.getFilePath()), 1}}));
}

// A subclass that answers get_DefaultCoverage its own way: through the library's own answer, or
// with the last coverage. get_Attributes describes the subclass's coverage, and opens it once.
TEST_F(DatasetSettingsTest, GetAttributesOfASubclassOpensItsCoverageOnce) {
  struct ThroughTheLibrary : GridCoverageIdentifierGDAL {
    urilib::URI get_DefaultCoverage(const urilib::URI& uri) const override {
      return GridCoverageIdentifierGDAL::get_DefaultCoverage(uri);
    }
  };
  struct LastCoverage : GridCoverageIdentifierGDAL {
    urilib::URI get_DefaultCoverage(const urilib::URI& uri) const override {
      return get_Coverages(uri).back();
    }
  };
  const CoverageFiles files = MakeCoverageFiles();
  const urilib::URI &single = files.single, &a = files.a, &b = files.b;
  const std::string& vrt = files.vrt;
  const ThroughTheLibrary through;
  const LastCoverage last;
  struct Case {
    const char* name;
    const GridCoverageIdentifierGDAL* identifier;
    urilib::URI input;
    std::map<std::string, int> opens;  // of the safe driver's files
  };
  const std::vector<Case> cases = {
      {"the library's answer, a file", &through, single, {{txt::narrow(single.getFilePath()), 1}}},
      {"the library's answer, sub-datasets", &through, FileURI(vrt), {{txt::narrow(a.getFilePath()), 1}}},
      {"the last coverage", &last, FileURI(vrt), {{txt::narrow(b.getFilePath()), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, int> opens;
    std::mutex mutex;
    safe.SetOnOpen([&](const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex);
      ++opens[path];
    });
    EXPECT_EQ(c.identifier->get_Attributes(c.input).size(), 1u);
    EXPECT_EQ(opens, c.opens);
    safe.ClearHooks();
  }
}

// Resolve decides from names and options alone: a file's settings are the same in a small
// folder, a large one and a folder that is not there, with the folder listing left to the open,
// which lists a small folder only.
TEST_F(DatasetSettingsTest, ResolveAsksNoFileSystemTheOpenDecidesTheFolderListing) {
  struct Case {
    const char* name;
    std::string path;
    std::string readdirInOpen, limitInOpen;
  };
  const std::vector<Case> cases = {
      {"small folder", dir.file("x.bin"), "NO", "64"},
      {"large folder", BigFolder().file("x.bin"), "YES", "(unset)"},
      {"no folder", dir.file("missing/x.bin"), "YES", "(unset)"},
  };
  const auto valueIn = [](const DatasetSettings& settings, const char* key) -> std::string {
    for (const auto& p : settings.Pairs()) {
      if (p.first == key) return p.second;
    }
    return "(unset)";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatasetSettings resolved = DatasetSettings::Resolve(c.path, {});
    EXPECT_EQ(resolved.Pairs(), DefaultDatasetSettings());
    EXPECT_TRUE(resolved.PendingFolderListing());
    const DatasetSettings forOpen = SettingsForOpen(OpenableName::Check(txt::widen(c.path)).value(), {});
    EXPECT_FALSE(forOpen.PendingFolderListing());
    EXPECT_EQ(valueIn(forOpen, kReaddir), c.readdirInOpen);
    EXPECT_EQ(valueIn(forOpen, kReaddirLimit), c.limitInOpen);
  }
  // Nothing waits where the library's default does not apply.
  EXPECT_FALSE(DatasetSettings::Resolve(dir.file("x.bin"), {L"GDAL_DISABLE_READDIR_ON_OPEN=YES"})
                   .PendingFolderListing());
}

// Every key in force names where it comes from; the host's own values are named but not set,
// the keys of items not applied are named without their values, and so are the values of keys
// that may hold secrets.
TEST_F(DatasetSettingsTest, EachKeyInForceCarriesItsSource) {
  Environment::AllowConfigurationKey("GDALLIB_T_SESSION_TOKEN");
  const std::string object = "/vsis3/bucket/traced/a.tif";
  const boost::shared_ptr<void> listing = RegisterNetworkListing("/vsis3/bucket/traced/", {"a.tif"});
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::wstring> items;
    const char* hostRetry;                // process-wide, or null
    std::vector<std::string> traced;      // parts of the trace
    std::vector<std::string> notTraced;
  };
  const std::vector<Case> cases = {
      {"defaults of a small folder", dir.file("x.bin"), {}, nullptr,
       {"GDAL_DISABLE_READDIR_ON_OPEN=NO (default)", "GDAL_READDIR_LIMIT_ON_OPEN=64 (default)",
        "GDAL_HTTP_MAX_RETRY=2 (default)"},
       {"not applied"}},
      {"an item", dir.file("x.bin"), {L"GDAL_HTTP_MAX_RETRY=1"}, nullptr,
       {"GDAL_HTTP_MAX_RETRY=1 (item)"}, {"GDAL_HTTP_MAX_RETRY=2", "(host)", "origin"}},
      {"the host's value", dir.file("x.bin"), {}, "7", {"GDAL_HTTP_MAX_RETRY=7 (host)"},
       {"GDAL_HTTP_MAX_RETRY=2"}},
      {"an item that would lift the host's bound", dir.file("x.bin"), {L"GDAL_HTTP_MAX_RETRY=9"},
       "3", {"GDAL_HTTP_MAX_RETRY=3 (host)", "; not applied: GDAL_HTTP_MAX_RETRY"},
       {"GDAL_HTTP_MAX_RETRY=9"}},
      {"items off the list", dir.file("x.bin"), {L"CPL_LOG=/tmp/x", L"AWS_NO_SIGN_REQUEST=NO"},
       nullptr, {"; not applied: CPL_LOG, AWS_NO_SIGN_REQUEST"}, {"/tmp/x"}},
      {"a secret", dir.file("x.bin"), {L"GDALLIB_T_SESSION_TOKEN=s3cr3t"}, nullptr,
       {"GDALLIB_T_SESSION_TOKEN=(hidden) (item)"}, {"s3cr3t"}},
      {"a registered listing", object, {}, nullptr,
       {"CPL_VSIL_CURL_ALLOWED_EXTENSIONS=/a.tif (listing)", "GDAL_DISABLE_READDIR_ON_OPEN=YES (default)",
        "; origin: s3:bucket"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPLSetConfigOption(kMaxRetry, c.hostRetry);
    const DatasetSettings settings = SettingsForOpen(OpenableName::Check(txt::widen(c.path)).value(), c.items);
    const std::string trace = settings.Trace();
    for (const std::string& part : c.traced) EXPECT_NE(trace.find(part), std::string::npos) << trace;
    for (const std::string& part : c.notTraced) EXPECT_EQ(trace.find(part), std::string::npos) << trace;
    // Every pair set is traced with its own source.
    for (std::size_t i = 0; i < settings.Pairs().size(); ++i) {
      const auto& p = settings.Pairs()[i];
      if (p.first == "GDALLIB_T_SESSION_TOKEN") continue;
      const std::string part = p.first + "=" + p.second + " (" + SettingSourceName(settings.SourceOf(i)) + ")";
      EXPECT_NE(trace.find(part), std::string::npos) << part << " in " << trace;
    }
  }
  CPLSetConfigOption(kMaxRetry, nullptr);

  // A rule's setting is set over the host's value, and named as the rule's.
  CPLSetConfigOption(kMaxRetry, "7");
  DatasetSettings ruled = DatasetSettings::Resolve(dir.file("x.bin"), {});
  ruled.Put(kMaxRetry, "0", SettingSource::kRule);
  CPLSetConfigOption(kMaxRetry, nullptr);
  EXPECT_NE(ruled.Trace().find("GDAL_HTTP_MAX_RETRY=0 (rule)"), std::string::npos) << ruled.Trace();
  EXPECT_EQ(ruled.Trace().find("(host)"), std::string::npos) << ruled.Trace();
  {
    const SettingsInForce inForce(ruled);
    EXPECT_EQ(Value(kMaxRetry), "0");
  }
}

// The lines a GDAL error handler of this thread receives from the library's opens.
class LibraryDebugLines {
 public:
  LibraryDebugLines() { CPLPushErrorHandlerEx(Collect, this); }
  ~LibraryDebugLines() { CPLPopErrorHandler(); }
  std::vector<std::string> lines;

 private:
  static void CPL_STDCALL Collect(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<LibraryDebugLines*>(CPLGetErrorHandlerUserData());
    const std::string text = message != nullptr ? message : "";
    if (level == CE_Debug && text.rfind("gdallib: settings of ", 0) == 0) self->lines.push_back(text);
  }
};

// With GDAL's debug output on, each open names its settings and their sources in one line; with
// it off, the library says nothing.
TEST_F(DatasetSettingsTest, OneDebugLinePerOpenNamesTheSettings) {
  const CoverageFiles files = MakeCoverageFiles();
  const urilib::URI &single = files.single, &a = files.a;
  const std::string& vrt = files.vrt;
  const urilib::URI withItem =
      BuildIdentifierURI(single.getFilePath(), {L"GDAL_HTTP_MAX_RETRY=1", L"CPL_LOG=/tmp/x"});
  const GridCoverageIdentifierGDAL identifier;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> opened;  // the names of the lines, in order
  };
  const std::string singleName = txt::narrow(single.getFilePath());
  const std::vector<Case> cases = {
      {"Open", [&] { GDALDatasetWrapper().Open(withItem); }, {singleName}},
      {"get_Coverages", [&] { identifier.get_Coverages(withItem); }, {singleName}},
      {"get_Attributes", [&] { identifier.get_Attributes(withItem); }, {singleName}},
      {"Open of a file with sub-datasets", [&] { GDALDatasetWrapper().Open(FileURI(vrt)); },
       {vrt, txt::narrow(a.getFilePath())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
    std::vector<std::string> lines;
    {
      // Each call opens afresh: nothing that the call before parked (parkeddataset.h).
      CloseParkedDataset();
      LibraryDebugLines debug;
      c.call();
      lines = debug.lines;
    }
    CPLSetThreadLocalConfigOption("CPL_DEBUG", nullptr);
    ASSERT_EQ(lines.size(), c.opened.size()) << (lines.empty() ? "" : lines[0]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("gdallib: settings of " + c.opened[i] + ": ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find("GDAL_DISABLE_READDIR_ON_OPEN=NO (default)"), std::string::npos) << lines[i];
    }
    if (c.opened[0] == singleName) {
      EXPECT_NE(lines[0].find("GDAL_HTTP_MAX_RETRY=1 (item)"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("; not applied: CPL_LOG"), std::string::npos) << lines[0];
    }
    LibraryDebugLines quiet;
    c.call();
    EXPECT_TRUE(quiet.lines.empty()) << "debug output off";
  }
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

// A folder's names put in force by its caller (gdallib/listedfolder.h): GDAL still finds every
// side file the names hold; a side file made after the listing is not one, as with GDAL's own
// listing; and the names reach no other folder, no other thread, no file they do not hold, and
// nothing after their scope. A large folder of GeoTIFFs only, which the library lists itself
// after enough opens in it, serves the same way until the folder changes.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/twostageopen.h"
#include "gdallib/listedfolder.h"
#include "host/common.h"
#include "support/rasters.h"
#include "support/tempdir.h"

using korlin::gdallib::DatasetHandle;
using korlin::gdallib::ListedFolder;
using testsupport::TempDir;

namespace {

// Opens `path` as the library opens a dataset, on the calling thread.
DatasetHandle Open(const std::string& path) {
  DatasetHandle handle;
  korlin::gdallib::OpenInTwoStages(korlin::gdallib::OpenableName::Check(txt::widen(path)).value(),
                                   {}, handle, nullptr);
  return handle;
}

void Rename(const std::string& from, const std::string& to) {
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
}

// One kind of side file of "a.tif": how to make it beside `raster` (made elsewhere first and
// moved in, so that its making leaves nothing else in the folder), and whether the opened
// dataset shows it.
struct SideFile {
  const char* name;  // beside "a.tif"
  std::function<void(const std::string& raster, const TempDir& elsewhere)> make;
  std::function<bool(GDALDataset&)> found;
};

const std::vector<SideFile>& SideFiles() {
  static const std::vector<SideFile> kinds = {
      {"a.tif.aux.xml",
       [](const std::string& raster, const TempDir&) {
         testsupport::WriteFile(raster + ".aux.xml",
                                "<PAMDataset><Metadata><MDI key=\"SIDE\">yes</MDI></Metadata>"
                                "</PAMDataset>");
       },
       [](GDALDataset& ds) {
         const char* v = ds.GetMetadataItem("SIDE");
         return v != nullptr && std::string(v) == "yes";
       }},
      {"a.tif.msk",
       [](const std::string& raster, const TempDir& elsewhere) {
         testsupport::MakeGTiffWithMaskFile(elsewhere.file("m.tif"));
         Rename(elsewhere.file("m.tif.msk"), raster + ".msk");
       },
       [](GDALDataset& ds) { return ds.GetRasterBand(1)->GetMaskFlags() == GMF_PER_DATASET; }},
      {"a.tif.ovr",
       [](const std::string& raster, const TempDir& elsewhere) {
         const std::string copy = elsewhere.file("o.tif");
         testsupport::MakeGTiff(copy);
         {
           // An .ovr, not the library's RRD default (a.aux), for the making only.
           CPLSetThreadLocalConfigOption("USE_RRD", "NO");
           std::unique_ptr<GDALDataset> ds(GDALDataset::Open(copy.c_str(), GDAL_OF_RASTER));
           ASSERT_TRUE(ds);
           const int factor = 2;
           ASSERT_EQ(ds->BuildOverviews("NEAREST", 1, &factor, 0, nullptr, nullptr, nullptr, nullptr),
                     CE_None);
           CPLSetThreadLocalConfigOption("USE_RRD", nullptr);
         }
         Rename(copy + ".ovr", raster + ".ovr");
       },
       [](GDALDataset& ds) { return ds.GetRasterBand(1)->GetOverviewCount() == 1; }},
      {"a.tfw",
       [](const std::string& raster, const TempDir&) {
         testsupport::WriteFile(raster.substr(0, raster.size() - 3) + "tfw",
                                "2\n0\n0\n-2\n101\n201\n");
       },
       [](GDALDataset& ds) {
         double gt[6] = {0, 0, 0, 0, 0, 0};
         return ds.GetGeoTransform(gt) == CE_None && gt[0] == 100.0;  // the corner, not the centre
       }},
  };
  return kinds;
}

// Whether the side file of `kind` beside `raster` shows in the library's open of `path`, opened
// on a thread of its own when `otherThread`.
bool Found(const SideFile& kind, const std::string& path, bool otherThread = false) {
  bool found = false;
  const auto look = [&] {
    const DatasetHandle handle = Open(path);
    EXPECT_TRUE(handle) << path;
    found = handle && kind.found(*handle);
  };
  if (otherThread) {
    std::thread(look).join();
  } else {
    look();
  }
  return found;
}

class ListedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { korlin::gdallib::Environment::Initialize(); }
};

TEST_F(ListedFolderTest, SideFilesOfTheListingAreFoundAndLaterOnesAreNot) {
  for (const SideFile& kind : SideFiles()) {
    SCOPED_TRACE(kind.name);
    TempDir dir, elsewhere;
    const std::string raster = dir.file("a.tif");
    testsupport::MakeGTiff(raster);
    testsupport::MakeGTiff(dir.file("b.tif"));

    {
      // Listed with the side file: the names hold it, and GDAL finds it from them.
      kind.make(raster, elsewhere);
      const ListedFolder listed(dir.path(), {"a.tif", "b.tif", kind.name});
      EXPECT_FALSE(listed.Used());
      EXPECT_TRUE(Found(kind, raster));
    }
    ASSERT_EQ(std::remove(dir.file(kind.name).c_str()), 0);

    // Listed before the side file was made: it is no side file while the names are in force.
    const ListedFolder listed(dir.path() + "/", {"b.tif", "a.tif"});
    EXPECT_TRUE(listed.Used());
    kind.make(raster, elsewhere);
    EXPECT_FALSE(Found(kind, raster)) << "a side file made after the listing";
  }
}

// Where the names of a folder listed without the side file (made afterwards) must not reach:
// each open finds the side file, as GDAL finds it without them.
TEST_F(ListedFolderTest, NamesReachOnlyTheirFolderThreadFilesAndScope) {
  struct Case {
    const char* what;
    std::function<bool(const SideFile&, const TempDir& dir, const TempDir& other)> found;
  };
  const std::vector<Case> cases = {
      {"the same names in force for another folder",
       [](const SideFile& kind, const TempDir& dir, const TempDir& other) {
         const ListedFolder listed(other.path(), {"a.tif", "b.tif"});
         return Found(kind, dir.file("a.tif"));
       }},
      {"the folder named otherwise than its listing",
       [](const SideFile& kind, const TempDir& dir, const TempDir&) {
         const ListedFolder listed(dir.path(), {"a.tif", "b.tif"});
         return Found(kind, dir.path() + "/./a.tif");
       }},
      {"an open on another thread",
       [](const SideFile& kind, const TempDir& dir, const TempDir&) {
         const ListedFolder listed(dir.path(), {"a.tif", "b.tif"});
         return Found(kind, dir.file("a.tif"), true);
       }},
      {"a file the names do not hold",
       [](const SideFile& kind, const TempDir& dir, const TempDir&) {
         const ListedFolder listed(dir.path(), {"b.tif"});
         return Found(kind, dir.file("a.tif"));
       }},
      {"after the scope ended",
       [](const SideFile& kind, const TempDir& dir, const TempDir&) {
         { const ListedFolder listed(dir.path(), {"a.tif", "b.tif"}); }
         return Found(kind, dir.file("a.tif"));
       }},
      {"after its scope ended before a newer one of another folder",
       [](const SideFile& kind, const TempDir& dir, const TempDir& other) {
         auto listed = std::make_unique<ListedFolder>(dir.path(), std::vector<std::string>{"a.tif"});
         const ListedFolder newer(other.path(), {"a.tif"});
         listed.reset();
         return Found(kind, dir.file("a.tif"));
       }},
      {"a newer listing of the folder that holds the side file",
       [](const SideFile& kind, const TempDir& dir, const TempDir&) {
         const ListedFolder older(dir.path(), {"a.tif", "b.tif"});
         const ListedFolder newer(dir.path(), {"a.tif", "b.tif", kind.name});
         return Found(kind, dir.file("a.tif"));
       }},
  };
  for (const SideFile& kind : SideFiles()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      TempDir dir, other, elsewhere;
      testsupport::MakeGTiff(dir.file("a.tif"));
      testsupport::MakeGTiff(dir.file("b.tif"));
      testsupport::MakeGTiff(other.file("a.tif"));
      kind.make(dir.file("a.tif"), elsewhere);
      EXPECT_TRUE(c.found(kind, dir, other));
    }
  }
}

// Only a folder whose every entry is named as a GeoTIFF tells GDAL anything.
TEST_F(ListedFolderTest, UsedOnlyForFoldersOfGeoTiffNames) {
  const struct {
    std::vector<std::string> names;
    bool used;
  } cases[] = {
      {{"a.tif", "b.TIF", "c.tiff", "d.TiFf"}, true},
      {{"a.tif", "notes.txt"}, false},
      {{"a.tif", "sub"}, false},       // a sub-folder (or a file without an extension)
      {{"a.tif", ".tif"}, false},      // a name that is all extension
      {{"a.tif", "a.tif.zip"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListedFolder("/data/tiles", c.names).Used(), c.used) << c.names.size();
  }
  EXPECT_FALSE(ListedFolder("", {"a.tif"}).Used());
}

// A large folder the library lists itself (gdallib/internal/geotifffolders.h): once it has opened
// enough of its files, a folder of GeoTIFFs only answers GDAL's look-ups for side files from the
// file's own name; a side file that appears changes the folder, and GDAL finds it at once.

// Whether the library's open of `path` handed GDAL the own-name list of a folder of GeoTIFFs
// only, as its debug line says.
class SiblingsWatch {
 public:
  SiblingsWatch() {
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "gdallib");
    CPLPushErrorHandlerEx(Handler, this);
    CPLSetCurrentErrorHandlerCatchDebug(TRUE);
  }
  ~SiblingsWatch() {
    CPLPopErrorHandler();
    CPLSetThreadLocalConfigOption("CPL_DEBUG", nullptr);
  }
  SiblingsWatch(const SiblingsWatch&) = delete;
  SiblingsWatch& operator=(const SiblingsWatch&) = delete;
  bool Used() const { return used_; }
  void Reset() { used_ = false; }

 private:
  static void CPL_STDCALL Handler(CPLErr, CPLErrorNum, const char* message) {
    auto* self = static_cast<SiblingsWatch*>(CPLGetErrorHandlerUserData());
    if (message != nullptr && std::string(message).find("siblings: a folder of GeoTIFFs only") !=
                                  std::string::npos) {
      self->used_ = true;
    }
  }
  bool used_ = false;
};

// Opens `path` up to `most` times, until an open hands GDAL the own-name list; whether one did.
bool OpensUntilTheListServes(const std::string& path, int most = 400) {
  SiblingsWatch watch;
  for (int i = 0; i < most && !watch.Used(); ++i) EXPECT_TRUE(Open(path)) << path;
  return watch.Used();
}

// A folder larger than the bounded listing's: "a.tif" and 300 more GeoTIFFs (links to one file).
void MakeLargeFolder(const TempDir& dir) {
  testsupport::MakeGTiff(dir.file("a.tif"));
  testsupport::MakeGTiff(dir.file("tile.tif"));
  for (int i = 0; i < 300; ++i) {
    const std::string link = dir.file("tile_" + std::to_string(i) + ".tif");
    ASSERT_EQ(::link(dir.file("tile.tif").c_str(), link.c_str()), 0) << link;
  }
}

TEST_F(ListedFolderTest, LargeFolderOfGeoTiffsOnlyStillFindsASideFileThatAppears) {
  for (const SideFile& kind : SideFiles()) {
    SCOPED_TRACE(kind.name);
    TempDir dir, elsewhere;
    MakeLargeFolder(dir);
    testsupport::SettleFiles();
    const std::string raster = dir.file("a.tif");
    ASSERT_TRUE(OpensUntilTheListServes(raster)) << "the folder holds GeoTIFFs only";
    EXPECT_FALSE(Found(kind, raster));

    // The side file changes the folder: found at once, and again once the folder has settled
    // and been listed anew (it then holds another name).
    kind.make(raster, elsewhere);
    EXPECT_TRUE(Found(kind, raster));
    testsupport::SettleFiles();
    EXPECT_FALSE(OpensUntilTheListServes(raster));
    EXPECT_TRUE(Found(kind, raster));
  }
}

TEST_F(ListedFolderTest, LargeFolderServesOnlyWhenNothingButGeoTiffsIsInIt) {
  const struct {
    const char* what;
    const char* extra;  // one more entry, a file, beside the GeoTIFFs ("" for none)
    const char* opened;
    bool serves;
  } cases[] = {
      {"GeoTIFFs only", "", "a.tif", true},
      {"a hidden marker file", ".complete", "a.tif", true},
      {"a text file", "notes.txt", "a.tif", false},
      {"a side file of another raster", "tile.tif.aux.xml", "a.tif", false},
      {"a hidden raster", ".h.tif", ".h.tif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeLargeFolder(dir);
    if (*c.extra != 0) {
      ASSERT_EQ(::link(dir.file("tile.tif").c_str(), dir.file(c.extra).c_str()), 0);
    }
    testsupport::SettleFiles();
    EXPECT_EQ(OpensUntilTheListServes(dir.file(c.opened)), c.serves);
  }
  // A folder within the bounded listing's size is GDAL's to list.
  TempDir small;
  testsupport::MakeGTiff(small.file("a.tif"));
  testsupport::SettleFiles();
  EXPECT_FALSE(OpensUntilTheListServes(small.file("a.tif"), 50));
}

}  // namespace

// GDALDatasetWrapper::GetGridBoundary over GeoTIFFs made with GDAL, and its locking on datasets
// of thread-unsafe drivers.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/crscache.h"
#include "host/crs.h"
#include "host/raster.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using namespace std::chrono_literals;
using korlin::gdallib::Environment;
using korlin::gdallib::GDALDatasetWrapper;
using testsupport::FakeRasterDriver;
using testsupport::FileURI;
using testsupport::GlobalOpenLockHeldElsewhere;
using testsupport::TempDir;

namespace {

constexpr auto kLong = 10s;     // bound of waits for something that must happen
// Too short a time here could let a wrong early finish go unnoticed, but it cannot fail correct
// code. kLong is the reverse: it is spent in full only when something hangs.
constexpr auto kShort = 300ms;  // how long something that must not happen is given to happen

// Expected when a raster has a geotransform but its projection is empty or has no catalogue code.
// Without a geotransform, or when georeferencing is ignored, the CRS is null instead.
const std::wstring kUnknownCRS = L"MORVANE/Predefined/Coordinate Reference Systems/2D/Unknown";
// Coefficients are ordered as x = c0*col + c1*row + c2 and y = c3*col + c4*row + c5. GDAL's
// geotransform puts the origin first in each row instead, so {100, 2, 0, 500, 0, -2} corresponds
// to {2, 0, 100, 0, -2, 500} before the half-pixel shift.
const std::array<double, 6> kIdentity{1, 0, 0, 0, 1, 0};

// Closing is what finishes writing the GeoTIFF. MakeRaster holds the dataset in a unique_ptr with
// this deleter, so the file is complete by the time a wrapper opens it.
struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};

std::string WktOf(int epsg) {
  OGRSpatialReference srs;
  srs.importFromEPSG(epsg);
  char* text = nullptr;
  srs.exportToWkt(&text);
  std::string wkt(text ? text : "");
  CPLFree(text);
  return wkt;
}

// A one-band GeoTIFF with the given geotransform (none when empty) and projection text.
void MakeRaster(const std::string& path, int width, int height,
                const std::optional<std::array<double, 6>>& gt, const std::string& projection) {
  GDALAllRegister();
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  // A fatal assertion leaves MakeRaster only; the calling test carries on without the file.
  ASSERT_NE(gtiff, nullptr);
  std::unique_ptr<GDALDataset, DatasetCloser> ds(
      gtiff->Create(path.c_str(), width, height, 1, GDT_Byte, nullptr));
  ASSERT_TRUE(ds);
  if (gt) {
    // SetGeoTransform takes a pointer to non-const doubles, hence the copy of the const argument.
    std::array<double, 6> copy = *gt;
    ASSERT_EQ(ds->SetGeoTransform(copy.data()), CE_None);
  }
  if (!projection.empty()) {
    ASSERT_EQ(ds->SetProjection(projection.c_str()), CE_None);
  }
}

// The grid stores the map-to-grid direction. Inverting it gives grid-to-map coefficients, which
// can be compared with the geotransform by eye.
std::array<double, 6> ForwardOf(const korlin::raster::GridCRS& grid) {
  XForm forward(xfr_XFormInvert(grid.get_MapToGrid().get_Handle(), nullptr, nullptr), true);
  return forward.get_Coefficients();
}

// The order in SetUp matters: the fake drivers have to be registered before Initialize, which
// sorts the drivers into the thread-safe and thread-unsafe lists. Each test gets a temporary
// folder of its own.
class GridBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRasterDriver::RegisterAll();
    Environment::Initialize();
  }
  TempDir dir;
};

struct GeoCase {
  const char* name;
  int width, height;
  std::optional<std::array<double, 6>> gt;
  std::string projection;
  bool ignore;
  std::array<double, 6> forward;  // expected coefficients grid -> map
  std::wstring crs;               // expected catalogue code; empty for a null CRS
};

// The origin moves by half a pixel: 100 + 0.5*2 = 101 and 500 - 0.5*2 = 499, or -120 + 0.25 =
// -119.75 and 40 - 0.25 = 39.75 for the geographic case. The rotation terms 0.5 and 0.25 are kept
// as coefficients but do not add to the shift.
TEST_F(GridBoundaryTest, GeotransformAndProjectionToTransformAndCRS) {
  const std::array<double, 6> northUp{100, 2, 0, 500, 0, -2};
  const std::string utm = WktOf(32611);
  const GeoCase cases[] = {
      {"north-up", 8, 6, northUp, utm, false, {2, 0, 101, 0, -2, 499}, L"MORVANE/EPSG/32611"},
      {"rotation terms stay out of the shift", 8, 6, std::array<double, 6>{100, 2, 0.5, 500, 0.25, -2},
       utm, false, {2, 0.5, 101, 0.25, -2, 499}, L"MORVANE/EPSG/32611"},
      {"geographic", 8, 6, std::array<double, 6>{-120, 0.5, 0, 40, 0, -0.5}, WktOf(4326), false,
       {0.5, 0, -119.75, 0, -0.5, 39.75}, L"MORVANE/EPSG/4326"},
      {"512 x 256", 512, 256, northUp, utm, false, {2, 0, 101, 0, -2, 499}, L"MORVANE/EPSG/32611"},
      {"ignoreGeoreferencing", 8, 6, northUp, utm, true, kIdentity, L""},
      {"no geotransform, with a projection", 8, 6, std::nullopt, utm, false, kIdentity, L""},
      {"empty projection", 8, 6, northUp, "", false, {2, 0, 101, 0, -2, 499}, kUnknownCRS},
      {"projection without an EPSG code", 8, 6, northUp,
       "PROJCS[\"custom\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
       "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
       "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",12.5],PARAMETER["
       "\"central_meridian\",7.25],PARAMETER[\"scale_factor\",0.99],PARAMETER[\"false_easting\","
       "1234],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]",
       false, {2, 0, 101, 0, -2, 499}, kUnknownCRS},
  };
  // Numbers the files so that no case opens the raster of an earlier one.
  int n = 0;
  for (const GeoCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file("case" + std::to_string(n++) + ".tif");
    MakeRaster(path, k.width, k.height, k.gt, k.projection);
    GDALDatasetWrapper wrapper;
    wrapper.Open(FileURI(path));
    boost::shared_ptr<korlin::raster::GridBoundary> boundary = wrapper.GetGridBoundary(k.ignore);
    ASSERT_TRUE(boundary);
    EXPECT_EQ(boundary->get_FirstColumn(), 0);
    EXPECT_EQ(boundary->get_FirstRow(), 0);
    // The last column and row are inclusive: a raster 8 wide and 6 high ends at column 7 and row
    // 5.
    EXPECT_EQ(boundary->get_LastColumn(), k.width - 1);
    EXPECT_EQ(boundary->get_LastRow(), k.height - 1);
    const auto& grid = boundary->get_GridCRS();
    ASSERT_TRUE(grid);
    const std::array<double, 6> forward = ForwardOf(*grid);
    // The coefficients have been inverted twice, once by the wrapper and once by ForwardOf, so
    // they are compared with a tolerance.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(forward[i], k.forward[i], 1e-9) << "coefficient " << i;
    if (k.crs.empty()) {
      EXPECT_FALSE(grid->get_CRS());
      // No geotransform goes into this grid, so its transform must equal the identity exactly,
      // without a tolerance.
      EXPECT_EQ(grid->get_MapToGrid().get_Coefficients(), kIdentity);
    } else {
      ASSERT_TRUE(grid->get_CRS());
      EXPECT_EQ(grid->get_CRS()->getCode(), k.crs);
    }
    EXPECT_EQ(grid->get_SourceName(), L"GDALDataset");
    EXPECT_EQ(grid->get_Source(), FileURI(path).toEncodedString());
  }
}

// Each thread remembers the CRSs of the WKTs it converted (crscache.h): files of many CRSs,
// more than it keeps, met again in turn and in a mix, and on several threads at once, each get
// their own CRS, the unknown CRS of a file without an EPSG code among them.
TEST_F(GridBoundaryTest, RememberedCrssStayThoseOfEachFileOnEveryThread) {
  const std::array<double, 6> northUp{100, 2, 0, 500, 0, -2};
  std::vector<std::pair<std::string, std::wstring>> files;  // path, expected catalogue code
  const int zones = static_cast<int>(korlin::gdallib::kRememberedCrss) + 3;
  for (int z = 0; z < zones; ++z) {
    const int epsg = 32601 + z;
    files.emplace_back(dir.file("zone" + std::to_string(z) + ".tif"),
                       L"MORVANE/EPSG/" + std::to_wstring(epsg));
    MakeRaster(files.back().first, 8, 6, northUp, WktOf(epsg));
  }
  files.emplace_back(dir.file("unknown.tif"), kUnknownCRS);
  MakeRaster(files.back().first, 8, 6, northUp, "");
  // The order of a walk: every file twice in turn, then the first two alternately.
  std::vector<std::size_t> order;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t f = 0; f < files.size(); ++f) order.push_back(f);
  }
  for (int i = 0; i < 6; ++i) order.push_back(i % 2);
  auto walk = [&](std::size_t shift) {
    int wrong = 0;
    for (std::size_t i : order) {
      const auto& [path, code] = files[(i + shift) % files.size()];
      GDALDatasetWrapper wrapper;
      wrapper.Open(FileURI(path));
      const auto crs = wrapper.GetGridBoundary(false)->get_GridCRS()->get_CRS();
      if (!crs || crs->getCode() != code) ++wrong;
    }
    return wrong;
  };
  EXPECT_EQ(walk(0), 0);
  std::vector<std::future<int>> threads;
  for (std::size_t t = 0; t < 4; ++t) threads.push_back(std::async(std::launch::async, walk, t * 3));
  for (std::future<int>& thread : threads) EXPECT_EQ(thread.get(), 0);
}

// The grid origin is the geotransform origin moved by half a pixel along the pixel-size terms
// only: for a north-up raster the centre of the first pixel; with rotation terms GDAL's centre
// of the first pixel, (100 + 0.5*2 + 0.5*0.5, 500 + 0.5*0.25 - 0.5*2), is not grid (0, 0).
TEST_F(GridBoundaryTest, MapToGridPutsTheOriginHalfAPixelAlongThePixelSizeTerms) {
  // In the last case the map point lies (0.25, 0.125) from the grid origin. The determinant is
  // 2*(-2) - 0.5*0.25 = -4.125, so col = (-2*0.25 - 0.5*0.125) / -4.125 = 0.5625/4.125 and row =
  // (2*0.125 - 0.25*0.25) / -4.125 = -0.1875/4.125, about (0.136, -0.045).
  struct Case {
    const char* name;
    std::array<double, 6> gt;
    std::pair<double, double> map, grid;
  } cases[] = {
      {"north-up origin", {100, 2, 0, 500, 0, -2}, {101, 499}, {0, 0}},
      {"north-up last pixel", {100, 2, 0, 500, 0, -2}, {101 + 7 * 2, 499 - 5 * 2}, {7, 5}},
      {"rotated origin", {100, 2, 0.5, 500, 0.25, -2}, {101, 499}, {0, 0}},
      // The inverse of col*(2, 0.25) + row*(0.5, -2) = (0.25, 0.125): det -4.125.
      {"rotated, GDAL's centre of the first pixel", {100, 2, 0.5, 500, 0.25, -2}, {101.25, 499.125},
       {0.5625 / 4.125, -0.1875 / 4.125}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("origin" + std::to_string(n++) + ".tif");
    MakeRaster(path, 8, 6, c.gt, WktOf(32611));
    GDALDatasetWrapper wrapper;
    wrapper.Open(FileURI(path));
    // The boundary is a temporary that goes at the end of this statement, so the grid pointer is
    // copied and not bound by reference.
    const auto grid = wrapper.GetGridBoundary(false)->get_GridCRS();
    const auto point = grid->get_MapToGrid().Apply(c.map.first, c.map.second);
    EXPECT_NEAR(point.first, c.grid.first, 1e-12);
    EXPECT_NEAR(point.second, c.grid.second, 1e-12);
  }
}

// The name has blanks and a non-ASCII letter, so the encoded text differs from the path and a
// source built from the plain path would be noticed.
TEST_F(GridBoundaryTest, SourceIsTheEncodedTextOfTheUriGivenToOpen) {
  const std::string path = dir.file("a name with spaces \xC3\xA9.tif");
  MakeRaster(path, 4, 3, std::array<double, 6>{0, 1, 0, 0, 0, -1}, WktOf(4326));
  const urilib::URI file = FileURI(path);
  GDALDatasetWrapper wrapper;
  wrapper.Open(file);
  const std::wstring source = wrapper.GetGridBoundary(false)->get_GridCRS()->get_Source();
  EXPECT_EQ(source, file.toEncodedString());
  EXPECT_EQ(source.find(L' '), std::wstring::npos) << "not the encoded text";
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(source.rfind(L"file:", 0), 0u) << "not the file URI";
  // The same through a proxy file: the source is the proxy's URI, not what it holds.
  const std::string proxy = dir.file("proxy.uri");
  const std::wstring encoded = file.toEncodedString();
  // The character-by-character narrowing relies on the encoded URI being ASCII.
  testsupport::WriteProxy(proxy, std::string(encoded.begin(), encoded.end()));
  GDALDatasetWrapper viaProxy;
  viaProxy.Open(FileURI(proxy));
  EXPECT_EQ(viaProxy.GetGridBoundary(false)->get_GridCRS()->get_Source(),
            FileURI(proxy).toEncodedString());
}

// The linear part is (1, 1; 1, 1) with determinant 1*1 - 1*1 = 0, so grid-to-map has no inverse.
// GDAL stores such a geotransform without complaint, and the failure comes up only when the
// boundary is asked for.
TEST_F(GridBoundaryTest, SingularGeotransformRaisesFromTheInversionCheck) {
  const std::string path = dir.file("singular.tif");
  MakeRaster(path, 4, 3, std::array<double, 6>{100, 1, 1, 500, 1, 1}, WktOf(32611));
  GDALDatasetWrapper wrapper;
  wrapper.Open(FileURI(path));
  try {
    wrapper.GetGridBoundary(false);
    FAIL() << "no error raised";
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.get_File(), "gdallib/gdaldatasetwrapper");
    EXPECT_EQ(e.get_Function(), "korlin::gdallib::GDALDatasetWrapper::GetGridBoundary");
    // The text names the host function that reported the failure, which ties the exception to the
    // inversion and not to an earlier step.
    EXPECT_NE(e.get_What().find("xfr_XFormInvert"), std::string::npos) << e.get_What();
    EXPECT_GT(e.get_LineNum(), 0);
  }
  // The grid without georeferencing does not invert anything.
  EXPECT_TRUE(wrapper.GetGridBoundary(true));
}

// Open has to come before GetGridBoundary; a wrapper without a dataset answers with an exception
// that the caller can handle.
TEST_F(GridBoundaryTest, WrapperThatIsNotOpenRaisesInsteadOfCrashing) {
  GDALDatasetWrapper wrapper;
  EXPECT_THROW(wrapper.GetGridBoundary(false), ErrorException);
}

// The boundary keeps no tie to the wrapper: it is read after the wrapper is gone. Nothing is
// cached between calls either, so one caller's grid is not shared with another's.
TEST_F(GridBoundaryTest, ResultOutlivesTheWrapperAndEachCallMakesANewGrid) {
  const std::string path = dir.file("outlive.tif");
  MakeRaster(path, 4, 3, std::array<double, 6>{100, 2, 0, 500, 0, -2}, WktOf(32611));
  boost::shared_ptr<korlin::raster::GridBoundary> first, second;
  {
    GDALDatasetWrapper wrapper;
    wrapper.Open(FileURI(path));
    first = wrapper.GetGridBoundary(false);
    second = wrapper.GetGridBoundary(false);
  }
  // Both results are still alive here, so different addresses do mean different objects.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->get_GridCRS().get(), second->get_GridCRS().get());
  EXPECT_EQ(first->get_GridCRS()->get_CRS()->getName(), L"WGS 84 / UTM zone 11N");
  EXPECT_EQ(first->get_GridCRS()->get_MapToGrid().Apply(101, 499), std::make_pair(0.0, 0.0));
}

// A dataset of a thread-unsafe driver: GetGridBoundary waits for the global open lock, which
// another thread's lock handle holds, and releases it when done.
TEST_F(GridBoundaryTest, DatasetOfAThreadUnsafeDriverWaitsForTheGlobalOpenLock) {
  FakeRasterDriver& unsafe = FakeRasterDriver::Unsafe();
  unsafe.WriteRaster(dir.file("one.sar"));
  unsafe.WriteRaster(dir.file("two.sar"));
  // The three wrappers are opened before the lock is taken, so that what is timed later is
  // GetGridBoundary and GetRasterCount and not the opening.
  GDALDatasetWrapper holderWrapper, waiter, counted;
  holderWrapper.Open(FileURI(dir.file("one.sar")));
  waiter.Open(FileURI(dir.file("two.sar")));
  counted.Open(FileURI(dir.file("two.sar")));
  // Shows that opening left the lock free; otherwise the waiting seen below could have another
  // cause.
  ASSERT_FALSE(GlobalOpenLockHeldElsewhere());

  // The two promises fix the order between the threads: "held" tells the test that the lock is
  // taken, and "release" tells the holder to let it go.
  std::promise<void> release;
  std::promise<void> held;
  std::thread holder([&] {
    // The lock lasts as long as this handle, so it is released when the lambda returns, after the
    // wait on "release".
    boost::shared_ptr<void> handle = holderWrapper.LockInScopeIfNecessary();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  ASSERT_TRUE(GlobalOpenLockHeldElsewhere());

  // Runs in a thread of its own because the call is expected to block until the holder lets go.
  auto result = std::async(std::launch::async, [&] { return waiter.GetGridBoundary(false); });
  EXPECT_EQ(result.wait_for(kShort), std::future_status::timeout)
      << "GetGridBoundary ran while another thread held the global open lock";

  // The band count takes no lock: it answers while another thread holds the lock.
  auto count = std::async(std::launch::async, [&] { return counted.GetRasterCount(); });
  // The bounded wait comes before get(), which would otherwise wait without limit if the count did
  // need the lock.
  ASSERT_EQ(count.wait_for(kLong), std::future_status::ready)
      << "GetRasterCount waited for the global open lock";
  EXPECT_EQ(count.get(), 1);

  // A dataset of a thread-safe driver is not held up meanwhile.
  const std::string safePath = dir.file("safe.tif");
  // The file is made and opened while the holder still has the lock, so neither step may need it
  // either.
  MakeRaster(safePath, 4, 3, std::array<double, 6>{100, 2, 0, 500, 0, -2}, WktOf(32611));
  GDALDatasetWrapper safe;
  safe.Open(FileURI(safePath));
  auto safeResult = std::async(std::launch::async, [&] { return safe.GetGridBoundary(false); });
  ASSERT_EQ(safeResult.wait_for(kLong), std::future_status::ready);
  EXPECT_TRUE(safeResult.get());

  // From here on the waiter can go ahead. The holder is joined before the final lock check, so
  // that its own handle cannot be the one still holding the lock.
  release.set_value();
  holder.join();
  ASSERT_EQ(result.wait_for(kLong), std::future_status::ready);
  boost::shared_ptr<korlin::raster::GridBoundary> boundary = result.get();
  ASSERT_TRUE(boundary);
  EXPECT_EQ(boundary->get_LastColumn(), 3);  // the fake rasters are 4 x 3
  EXPECT_EQ(boundary->get_LastRow(), 2);
  EXPECT_FALSE(GlobalOpenLockHeldElsewhere()) << "the lock handle outlived GetGridBoundary";
}

}  // namespace

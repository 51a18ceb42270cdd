// How the environment sorts drivers that tests register or skip before the set-up. Each TEST runs
// in a process of its own (ctest), so each sees a fresh environment.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gdallib/environment.h"
#include "support/tempdir.h"

using korlin::gdallib::Environment;

namespace {

// GDAL driver lists are arrays of C strings ended by a null slot. A null list gives an empty
// vector, and the strings are copied, so the result does not depend on the list afterwards.
std::vector<std::string> Names(char** list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.emplace_back(*list);
  return out;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// The driver has a name and the raster capability but no open function, so it can be listed and
// sorted yet opens nothing. It has to be registered before Environment::Initialize, which does the
// sorting.
void RegisterEmptyDriver(const char* name) {
  auto driver = std::make_unique<GDALDriver>();
  driver->SetDescription(name);
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  GetGDALDriverManager()->RegisterDriver(driver.release());  // the manager owns it now
}

TEST(EnvironmentDrivers, NameDifferingOnlyInCaseIsThreadSafe) {
  RegisterEmptyDriver("sar_ceos");
  Environment::Initialize();
  std::vector<std::string> safe = Names(Environment::GetThreadSafeDrivers());
  std::vector<std::string> unsafe = Names(Environment::GetThreadUnsafeDrivers());
  EXPECT_TRUE(Contains(safe, "sar_ceos"));
  EXPECT_FALSE(Contains(unsafe, "sar_ceos"));
  // GDAL looks drivers up without regard to case, so the built-in SAR_CEOS finds its name taken
  // and is not added beside the lower-case one.
  EXPECT_FALSE(Contains(safe, "SAR_CEOS"));
}

TEST(EnvironmentDrivers, SkippedSarCeosLeavesAnEmptyUnsafeList) {
  // GDAL reads this option while it registers its drivers, so it has to be set before Initialize.
  CPLSetConfigOption("GDAL_SKIP", "SAR_CEOS");
  Environment::Initialize();
  char** unsafe = Environment::GetThreadUnsafeDrivers();
  ASSERT_NE(unsafe, nullptr) << "an empty list is a list with a null first slot";
  EXPECT_EQ(unsafe[0], nullptr);
  EXPECT_FALSE(Contains(Names(Environment::GetThreadSafeDrivers()), "SAR_CEOS"));
  EXPECT_EQ(GDALGetDriverByName("SAR_CEOS"), nullptr);

  // An open that allows only the (empty) unsafe list finds no driver, even for a GeoTIFF.
  testsupport::TempDir dir;
  const std::string tif = dir.file("a.tif");
  GDALDatasetH made = GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), 4, 4, 1, GDT_Byte, nullptr);
  ASSERT_NE(made, nullptr);
  GDALClose(made);
  // A null list here would allow every driver; a list that is empty but not null allows none,
  // which is why the pointer itself is checked above.
  GDALDatasetH ds = GDALOpenEx(tif.c_str(), GDAL_OF_RASTER, unsafe, nullptr, nullptr);
  EXPECT_EQ(ds, nullptr);
  if (ds) GDALClose(ds);
  ds = GDALOpenEx(tif.c_str(), GDAL_OF_RASTER, Environment::GetThreadSafeDrivers(), nullptr, nullptr);
  EXPECT_NE(ds, nullptr) << "the safe list opens it";
  if (ds) GDALClose(ds);
}

TEST(EnvironmentDrivers, DriverRegisteredAsSarCeosIsThreadUnsafe) {
  RegisterEmptyDriver("SAR_CEOS");
  Environment::Initialize();
  EXPECT_EQ(Names(Environment::GetThreadUnsafeDrivers()), std::vector<std::string>{"SAR_CEOS"});
  // The driver made by RegisterEmptyDriver has no long name, while GDAL's own sets one, so a null
  // here shows which of the two is registered.
  EXPECT_EQ(GetGDALDriverManager()->GetDriverByName("SAR_CEOS")->GetMetadataItem(GDAL_DMD_LONGNAME),
            nullptr)
      << "GDAL's own SAR_CEOS driver replaced the test's";
}

}  // namespace

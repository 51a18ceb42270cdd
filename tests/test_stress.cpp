// Concurrency stress: 16 threads run a fixed, mixed sequence of operations (enumerate, open,
// metadata, grid boundary, lock handles, re-opens) over GeoTIFFs, which the thread-safe driver list opens, and
// datasets of the test "SAR_CEOS" driver, which need the second stage under the global open lock.
// Every answer must equal the one computed on a single thread first; the run must end within a
// generous bound (a deadlock aborts the program instead of hanging ctest); afterwards the global
// open lock is free and every test dataset opened has been closed. Leaks are the ASan run's.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "host/common.h"
#include "host/crs.h"
#include "host/error.h"
#include "host/raster.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using korlin::gdallib::Environment;
using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using testsupport::FakeRasterDriver;
using testsupport::FileURI;
using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 16;
constexpr int kOperationsPerThread = 150;
// Far above what the work needs, also under ThreadSanitizer on a busy machine.
constexpr auto kDeadlockBound = 300s;

struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};

// A GeoTIFF with items in the default domain and in a domain of its own, georeferenced in the CRS
// of `epsg` (a State Plane zone in feet goes through the State Plane table).
void MakeGTiffWithMetadata(const std::string& path, int bands, GDALDataType type, int tag,
                           int epsg) {
  testsupport::MakeGTiff(path, bands, type, {}, 5 + tag, 4 + tag);
  std::unique_ptr<GDALDataset, DatasetCloser> ds(
      GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_Update)));
  ASSERT_TRUE(ds) << path;
  ds->SetMetadataItem("STRESS_TAG", std::to_string(tag).c_str());
  ds->SetMetadataItem("SENSOR", ("s" + std::to_string(tag)).c_str(), "GDALLIB_STRESS");
  double transform[6] = {1000.0 * tag, 30.0, 0.0, 5000.0, 0.0, -30.0};
  ds->SetGeoTransform(transform);
  OGRSpatialReference srs;
  ASSERT_EQ(srs.importFromEPSG(epsg), OGRERR_NONE);
  ds->SetSpatialRef(&srs);
}

std::string Narrow(const std::wstring& text) { return txt::narrow(text); }

std::string Coverages(const urilib::URI& uri) {
  const GridCoverageIdentifierGDAL gci;
  std::string out;
  for (const urilib::URI& c : gci.get_Coverages(uri)) out += Narrow(c.toEncodedString()) + "\n";
  for (const urilib::URI& d : gci.get_Datasets(uri)) out += "dataset " + Narrow(d.toEncodedString()) + "\n";
  return out;
}

std::string Bands(GDALDatasetWrapper& wrapper) {
  std::ostringstream out;
  const int n = wrapper.GetRasterCount();
  out << n << " bands:";
  for (int b = 1; b <= n; ++b) out << ' ' << raster_PixelTypeName(wrapper.GetPixelType(b));
  out << " driver " << Narrow(wrapper.GetDriverTitle());
  return out.str();
}

std::string Metadata(GDALDatasetWrapper& wrapper) {
  std::string out;
  for (const auto& domain : wrapper.GetMetadata()) {
    out += Narrow(domain.first) + ":";
    for (const auto& field : domain.second->GetStringFields()) {
      out += " " + Narrow(field.first) + "=" + Narrow(field.second);
    }
    out += "\n";
  }
  return out;
}

std::string Grid(GDALDatasetWrapper& wrapper) {
  std::ostringstream out;
  const boost::shared_ptr<korlin::raster::GridBoundary> grid = wrapper.GetGridBoundary(false);
  out << grid->get_FirstColumn() << ' ' << grid->get_FirstRow() << ' ' << grid->get_LastColumn()
      << ' ' << grid->get_LastRow();
  for (double c : grid->get_GridCRS()->get_MapToGrid().get_Coefficients()) out << ' ' << c;
  const auto& crs = grid->get_GridCRS()->get_CRS();
  out << " crs " << (crs ? Narrow(crs->getCode()) : std::string("none"));
  return out.str();
}

// What a resource answers, each part computed on its own wrapper.
struct Answer {
  std::string coverages;
  std::string bands;
  std::string metadata;
  std::string grid;
};

enum Operation {
  kEnumerate,
  kOpenAndRead,
  kMetadata,
  kGridBoundary,
  kLockHandles,
  kReopen,
  kOperationCount
};

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test drivers are registered before the library initialises GDAL.
    FakeRasterDriver::RegisterAll();
    Environment::Initialize();
    FakeRasterDriver::Unsafe().ClearHooks();
    FakeRasterDriver::Safe().ClearHooks();

    MakeGTiffWithMetadata(dir.file("a.tif"), 1, GDT_Byte, 1, 4326);
    MakeGTiffWithMetadata(dir.file("b.tif"), 3, GDT_Float32, 2, 2227);
    MakeGTiffWithMetadata(dir.file("c.tif"), 2, GDT_Int16, 3, 26943);
    testsupport::MakeMultiPageGTiff(dir.file("pages.tif"), 3);
    FakeRasterDriver::Unsafe().WriteRaster(dir.file("u1.sar"), 1);
    FakeRasterDriver::Unsafe().WriteRaster(dir.file("u3.sar"), 3);
    FakeRasterDriver::Safe().WriteRaster(dir.file("s2.ras"), 2);
    for (const char* name : {"a.tif", "b.tif", "c.tif", "pages.tif", "u1.sar", "u3.sar", "s2.ras"}) {
      resources.push_back(FileURI(dir.file(name)));
    }
    // The coverages of the file with pages are resources of their own (identifier URIs).
    for (const urilib::URI& page : GridCoverageIdentifierGDAL().get_Coverages(resources[3])) {
      resources.push_back(page);
    }
    for (const urilib::URI& uri : resources) {
      Answer a;
      a.coverages = Coverages(uri);
      GDALDatasetWrapper w1;
      w1.Open(uri);
      a.bands = Bands(w1);
      GDALDatasetWrapper w2;
      w2.Open(uri);
      a.metadata = Metadata(w2);
      GDALDatasetWrapper w3;
      w3.Open(uri);
      a.grid = Grid(w3);
      expected.push_back(a);
    }
  }

  // One thread's share: a sequence fixed by the thread number, so a failure can be rerun.
  void Work(int thread) {
    GDALDatasetWrapper kept;  // re-opened again and again
    for (int i = 0; i < kOperationsPerThread; ++i) {
      const std::size_t r = static_cast<std::size_t>(thread * 7 + i * 3) % resources.size();
      const urilib::URI& uri = resources[r];
      const Answer& want = expected[r];
      const auto op = static_cast<Operation>((thread + i) % kOperationCount);
      try {
        switch (op) {
          case kEnumerate:
            Check(op, r, Coverages(uri), want.coverages);
            break;
          case kOpenAndRead: {
            GDALDatasetWrapper w;
            w.Open(uri);
            Check(op, r, Bands(w), want.bands);
            break;
          }
          case kMetadata: {
            GDALDatasetWrapper w;
            w.Open(uri);
            Check(op, r, Metadata(w), want.metadata);
            break;
          }
          case kGridBoundary: {
            GDALDatasetWrapper w;
            w.Open(uri);
            Check(op, r, Grid(w), want.grid);
            break;
          }
          case kLockHandles: {
            GDALDatasetWrapper w;
            w.Open(uri);
            std::string bands;
            {
              boost::shared_ptr<void> handle = w.LockInScopeIfNecessary();
              boost::shared_ptr<void> copy = handle;  // the lock goes with the last copy
              handle.reset();
              bands = Bands(w);
            }
            Check(op, r, bands, want.bands);
            break;
          }
          case kReopen:
            kept.Open(uri);
            Check(op, r, Bands(kept), want.bands);
            break;
          case kOperationCount:
            break;
        }
      } catch (const ErrorException& error) {
        Record("thread " + std::to_string(thread) + " op " + std::to_string(op) + " on " +
               std::to_string(r) + " raised: " + error.ToString());
      }
    }
  }

  void Check(Operation op, std::size_t r, const std::string& got, const std::string& want) {
    if (got != want) {
      Record("op " + std::to_string(op) + " on resource " + std::to_string(r) + ": got\n" + got +
             "\nwanted\n" + want);
    }
  }
  void Record(const std::string& what) {
    std::lock_guard<std::mutex> lock(failuresMutex);
    failures.push_back(what);
  }

  testsupport::TempDir dir;
  std::vector<urilib::URI> resources;
  std::vector<Answer> expected;
  std::mutex failuresMutex;
  std::vector<std::string> failures;
};

TEST_F(Stress, MixedOperationsOnManyThreadsGiveTheSingleThreadedAnswers) {
  ASSERT_FALSE(expected.empty());
  const int unsafeOpensBefore = FakeRasterDriver::Unsafe().opens();

  std::mutex doneMutex;
  std::condition_variable doneCv;
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Work(t);
      std::lock_guard<std::mutex> lock(doneMutex);
      ++done;
      doneCv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    if (!doneCv.wait_for(lock, kDeadlockBound, [&] { return done == kThreads; })) {
      // Deadlocked threads cannot be joined; end the process so ctest reports it at once.
      std::fprintf(stderr, "Stress: only %d of %d threads finished within the bound: deadlock\n",
                   done, kThreads);
      std::abort();
    }
  }
  for (std::thread& t : threads) t.join();

  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_TRUE(failures.empty());
  // The thread-unsafe driver really was used by the threads.
  EXPECT_GT(FakeRasterDriver::Unsafe().opens(), unsafeOpensBefore);
  // Every dataset of the test drivers that was opened has been closed again.
  EXPECT_EQ(FakeRasterDriver::Unsafe().opens(), FakeRasterDriver::Unsafe().closes());
  EXPECT_EQ(FakeRasterDriver::Safe().opens(), FakeRasterDriver::Safe().closes());

  // The global open lock is free: another thread takes it through a lock handle of a wrapper of
  // a thread-unsafe dataset, and a second-stage open completes.
  EXPECT_FALSE(testsupport::GlobalOpenLockHeldElsewhere());
  GDALDatasetWrapper unsafe;
  unsafe.Open(FileURI(dir.file("u3.sar")));
  auto taken = std::async(std::launch::async, [&] {
    boost::shared_ptr<void> handle = unsafe.LockInScopeIfNecessary();
    return testsupport::GlobalOpenLockHeldElsewhere();
  });
  ASSERT_EQ(taken.wait_for(30s), std::future_status::ready) << "the global open lock is still held";
  EXPECT_TRUE(taken.get());  // the handle did hold the lock
  auto opened = std::async(std::launch::async, [&] {
    GDALDatasetWrapper w;
    w.Open(FileURI(dir.file("u1.sar")));
    return w.GetRasterCount();
  });
  ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << "a second-stage open hangs";
  EXPECT_EQ(opened.get(), 1);
}

}  // namespace

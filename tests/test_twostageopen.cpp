// The two-stage open with the test drivers: datasets of the thread-unsafe driver ("SAR_CEOS")
// are opened, used under lock handles and closed under the global open lock; thread-local
// configuration items stay on their own thread.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/twostageopen.h"
#include "host/common.h"
#include "host/error.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using namespace korlin::gdallib;
using namespace std::chrono_literals;
using testsupport::FakeRasterDriver;
using testsupport::FileURI;
using testsupport::GlobalOpenLockHeldElsewhere;
using testsupport::Latch;
using testsupport::TempDir;

namespace {

constexpr auto kLong = 10s;     // bound of waits for something that must happen
constexpr auto kShort = 300ms;  // how long something that must not happen is given to happen

class TwoStageOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test drivers are registered before the library initialises GDAL.
    FakeRasterDriver::RegisterAll();
    Environment::Initialize();
    // The test's own options, which a URI from outside could not set: the host widens the
    // allow-list for them.
    for (const char* key : {"GDALLIB_T_OPT", "GDALLIB_T_THREADLOCAL", "GDALLIB_T_D"}) {
      Environment::AllowConfigurationKey(key);
    }
    unsafe.ClearHooks();
    safe.ClearHooks();
    unsafe.FailOpensFrom(0);
    safe.FailOpensFrom(0);
  }
  void TearDown() override {
    unsafe.ClearHooks();
    safe.ClearHooks();
  }
  urilib::URI UnsafeFile(const std::string& name, int bands = 1) {
    const std::string path = dir.file(name);
    unsafe.WriteRaster(path, bands);
    return FileURI(path);
  }
  urilib::URI SafeFile(const std::string& name) {
    const std::string path = dir.file(name);
    safe.WriteRaster(path);
    return FileURI(path);
  }
  urilib::URI GeoTiff(const std::string& name) {
    const std::string path = dir.file(name);
    testsupport::MakeGTiff(path);
    return FileURI(path);
  }

  FakeRasterDriver& unsafe = FakeRasterDriver::Unsafe();
  FakeRasterDriver& safe = FakeRasterDriver::Safe();
  TempDir dir;
  GridCoverageIdentifierGDAL identifier;
};

TEST_F(TwoStageOpen, TheTestDriverIsTheThreadUnsafeOne) {
  std::vector<std::string> unsafeNames;
  for (char** d = Environment::GetThreadUnsafeDrivers(); *d; ++d) unsafeNames.emplace_back(*d);
  EXPECT_EQ(unsafeNames, std::vector<std::string>{"SAR_CEOS"});
  EXPECT_STREQ(GDALGetDriverLongName(GDALGetDriverByName("SAR_CEOS")), unsafe.longName());
}

TEST_F(TwoStageOpen, UnsafeDatasetOpensAndClosesUnderTheLockSafeOneWithout) {
  struct Seen {
    std::atomic<int> openLocked{0}, openFree{0}, closeLocked{0}, closeFree{0};
  };
  Seen seenUnsafe, seenSafe;
  auto watch = [](FakeRasterDriver& driver, Seen& seen) {
    driver.SetOnOpen([&seen](const std::string&) {
      ++(GlobalOpenLockHeldElsewhere() ? seen.openLocked : seen.openFree);
    });
    driver.SetOnClose([&seen](const std::string&) {
      ++(GlobalOpenLockHeldElsewhere() ? seen.closeLocked : seen.closeFree);
    });
  };
  watch(unsafe, seenUnsafe);
  watch(safe, seenSafe);

  const urilib::URI unsafeFile = UnsafeFile("u.bin", 2);
  testsupport::SettleFiles();
  EXPECT_EQ(identifier.get_Coverages(unsafeFile).size(), 1u);
  EXPECT_EQ(seenUnsafe.openLocked, 1);
  // Closed at once, under the lock: a thread-unsafe driver's dataset is never parked, so that
  // the end of a wrapper or an identifier never waits for the lock.
  EXPECT_EQ(seenUnsafe.closeLocked, 1);
  EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
  {
    GDALDatasetWrapper wrapper;
    wrapper.Open(unsafeFile);
    EXPECT_EQ(wrapper.GetRasterCount(), 2);
    EXPECT_EQ(wrapper.GetDriverTitle(), txt::widen(unsafe.longName()));
    EXPECT_TRUE(wrapper.GetFileList().empty());  // the test driver reports no files
    EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
    {
      boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
      EXPECT_TRUE(GlobalOpenLockHeldElsewhere());
      boost::shared_ptr<void> copy = handle;
      handle.reset();
      EXPECT_TRUE(GlobalOpenLockHeldElsewhere()) << "released before the last copy went";
    }
    EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
  }
  // Open takes the dataset its enumeration opened: one more open, not two.
  EXPECT_EQ(seenUnsafe.openLocked, 2);
  EXPECT_EQ(seenUnsafe.closeLocked, 2);
  EXPECT_EQ(seenUnsafe.openFree + seenUnsafe.closeFree, 0);

  {
    GDALDatasetWrapper wrapper;
    wrapper.Open(SafeFile("s.bin"));
    boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
    EXPECT_TRUE(handle != nullptr);
    EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
  }
  EXPECT_EQ(seenSafe.openFree, 1);
  EXPECT_EQ(seenSafe.closeFree, 1);
  EXPECT_EQ(seenSafe.openLocked + seenSafe.closeLocked, 0);
}

TEST_F(TwoStageOpen, ThreadUnsafeMarkSticksAcrossReopens) {
  std::atomic<int> lockedCloses{0};
  unsafe.SetOnClose([&](const std::string&) {
    if (GlobalOpenLockHeldElsewhere()) ++lockedCloses;
  });
  const int closesAtStart = unsafe.closes();
  GDALDatasetWrapper wrapper;
  wrapper.Open(UnsafeFile("u.bin"));
  const int closesBefore = unsafe.closes();
  wrapper.Open(GeoTiff("plain.tif"));
  EXPECT_EQ(unsafe.closes(), closesBefore + 1) << "the old dataset is closed by the re-open";
  EXPECT_EQ(lockedCloses, unsafe.closes() - closesAtStart);
  EXPECT_EQ(wrapper.GetDriverTitle(), L"GeoTIFF");
  boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
  EXPECT_TRUE(GlobalOpenLockHeldElsewhere()) << "a GeoTIFF in a once-unsafe wrapper still locks";
}

TEST_F(TwoStageOpen, FailedOpenRaisesClearsGdalsErrorAndLeavesNoDataset) {
  const urilib::URI good = GeoTiff("plain.tif");
  std::vector<std::string> seen;
  std::mutex seenMutex;
  safe.SetOnOpen([&](const std::string&) {
    const char* v = CPLGetConfigOption("GDALLIB_T_OPT", nullptr);
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(v ? v : "(unset)");
  });
  // A VRT whose one sub-dataset is a file of the safe driver: Open enumerates the VRT and then
  // opens the sub-dataset, a dataset of its own.
  const urilib::URI file = SafeFile("s.bin");
  const std::string vrt = dir.file("list.vrt");
  testsupport::WriteSubDatasetVrt(vrt, txt::narrow(good.getFilePath()),
                                  {{"SUBDATASET_1_NAME", txt::narrow(file.getFilePath())}});
  const urilib::URI id = BuildIdentifierURI(txt::widen(vrt), {L"GDALLIB_T_OPT=on"});

  GDALDatasetWrapper wrapper;
  wrapper.Open(good);
  EXPECT_TRUE(wrapper.LockInScopeIfNecessary() != nullptr);
  EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
  // The enumeration inside Open succeeds; the wrapper's own open of the sub-dataset fails in the
  // first stage and no thread-unsafe driver opens the file in the second.
  safe.FailOpensFrom(safe.opens() + 1);
  std::string message;
  try {
    wrapper.Open(id);
    ADD_FAILURE() << "no error";
  } catch (const ErrorException& e) {
    message = e.get_What();
  }
  // GDAL's open of the second stage starts by clearing the error of the first, and finds no
  // driver without a word: GDAL's last error text is empty, so the message is the plain one.
  EXPECT_EQ(message, "Could not open GDAL dataset.");
  EXPECT_EQ(CPLGetLastErrorType(), CE_None);
  EXPECT_EQ(CPLGetLastErrorNo(), CPLE_None);
  EXPECT_EQ(CPLGetConfigOption("GDALLIB_T_OPT", nullptr), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"on"}));
  // The old dataset was released by the re-open; the second stage marked the wrapper.
  try {
    wrapper.GetRasterCount();
    ADD_FAILURE() << "no error";
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.get_What(), "The dataset wrapper holds no open GDAL dataset.");
  }
  boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
  EXPECT_TRUE(GlobalOpenLockHeldElsewhere());
}

TEST_F(TwoStageOpen, LockHandleMakesUnsafeWorkWaitWhileSafeOpensGoOn) {
  const urilib::URI first = UnsafeFile("first.bin");
  const urilib::URI second = UnsafeFile("second.bin");
  const urilib::URI plain = GeoTiff("plain.tif");
  GDALDatasetWrapper holderWrapper, otherUnsafe;
  holderWrapper.Open(first);
  otherUnsafe.Open(first);

  std::atomic<bool> secondOpenEntered{false};
  unsafe.SetOnOpen([&](const std::string& path) {
    if (path == txt::narrow(second.getFilePath())) secondOpenEntered = true;
  });

  Latch safeDone, unsafeOpenDone, handleTaken;
  std::string safeError;
  boost::shared_ptr<void> handle = holderWrapper.LockInScopeIfNecessary();
  ASSERT_TRUE(GlobalOpenLockHeldElsewhere());

  std::thread unsafeOpener([&] {
    GDALDatasetWrapper w;
    w.Open(second);
    unsafeOpenDone.Open();
  });
  std::thread handleTaker([&] {
    boost::shared_ptr<void> h = otherUnsafe.LockInScopeIfNecessary();
    handleTaken.Open();
  });
  std::thread safeOpener([&] {
    try {
      GDALDatasetWrapper w;
      w.Open(plain);
      w.GetRasterCount();
    } catch (const ErrorException& e) {
      safeError = e.get_What();
    }
    safeDone.Open();
  });

  // A thread-safe open goes on while the lock is held.
  EXPECT_TRUE(safeDone.WaitFor(kLong)) << "a thread-safe open waited for the lock handle";
  // The others wait: given time, neither reaches the driver nor gets a handle.
  EXPECT_FALSE(unsafeOpenDone.WaitFor(kShort));
  EXPECT_FALSE(secondOpenEntered);
  EXPECT_FALSE(handleTaken.IsOpen());

  handle.reset();
  EXPECT_TRUE(unsafeOpenDone.WaitFor(kLong));
  EXPECT_TRUE(handleTaken.WaitFor(kLong));
  EXPECT_TRUE(secondOpenEntered);
  unsafeOpener.join();
  handleTaker.join();
  safeOpener.join();
  EXPECT_EQ(safeError, "");
  EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
}

TEST_F(TwoStageOpen, ClosingAnUnsafeDatasetWaitsForTheLock) {
  GDALDatasetWrapper holderWrapper;
  holderWrapper.Open(UnsafeFile("a.bin"));
  auto closing = std::make_unique<GDALDatasetWrapper>();
  closing->Open(UnsafeFile("b.bin"));
  const int closesBefore = unsafe.closes();

  boost::shared_ptr<void> handle = holderWrapper.LockInScopeIfNecessary();
  Latch closed;
  std::thread closer([&] {
    closing.reset();
    closed.Open();
  });
  EXPECT_FALSE(closed.WaitFor(kShort));
  EXPECT_EQ(unsafe.closes(), closesBefore);
  handle.reset();
  EXPECT_TRUE(closed.WaitFor(kLong));
  closer.join();
  EXPECT_EQ(unsafe.closes(), closesBefore + 1);
}

// Each of two threads opens at once with its own value of one option: each sees only its own,
// during both opens of Open (enumeration and the wrapper's own), and none afterwards; the
// process-wide value is untouched.
void CheckThreadLocalItems(FakeRasterDriver& driver, const urilib::URI& fileA,
                           const urilib::URI& fileB, bool bothInsideAtOnce) {
  const char* kKey = "GDALLIB_T_THREADLOCAL";
  CPLSetConfigOption(kKey, "process");
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> seen;  // path -> values seen in open
  std::atomic<int> arrived{0};
  Latch bothArrived;
  driver.SetOnOpen([&](const std::string& path) {
    const char* v = CPLGetConfigOption(kKey, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen[path].push_back(v ? v : "(unset)");
    }
    if (bothInsideAtOnce && ++arrived == 2) bothArrived.Open();
    if (bothInsideAtOnce) bothArrived.WaitFor(kLong);
  });
  std::vector<std::string> after(2);
  std::vector<std::string> errors(2);
  auto run = [&](int i, const urilib::URI& file, const wchar_t* value) {
    try {
      GDALDatasetWrapper w;
      w.Open(BuildIdentifierURI(txt::widen(file.getFilePath()),
                                {std::wstring(L"GDALLIB_T_THREADLOCAL=") + value}));
    } catch (const ErrorException& e) {
      errors[i] = e.get_What();
    }
    after[i] = CPLGetConfigOption(kKey, "(unset)");
  };
  std::thread a(run, 0, fileA, L"a");
  std::thread b(run, 1, fileB, L"b");
  a.join();
  b.join();
  driver.ClearHooks();
  EXPECT_TRUE(!bothInsideAtOnce || bothArrived.IsOpen());
  EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
  // One open each: Open takes the dataset its enumeration opened.
  EXPECT_EQ(seen[txt::narrow(fileA.getFilePath())], (std::vector<std::string>{"a"}));
  EXPECT_EQ(seen[txt::narrow(fileB.getFilePath())], (std::vector<std::string>{"b"}));
  EXPECT_EQ(after, (std::vector<std::string>{"process", "process"}));
  EXPECT_STREQ(CPLGetConfigOption(kKey, nullptr), "process");
  CPLSetConfigOption(kKey, nullptr);
}

TEST_F(TwoStageOpen, ConfigurationItemsStayOnTheirThreadInParallelOpens) {
  CheckThreadLocalItems(safe, SafeFile("a.bin"), SafeFile("b.bin"), true);
}

TEST_F(TwoStageOpen, ConfigurationItemsAreInForceInTheSecondStage) {
  CheckThreadLocalItems(unsafe, UnsafeFile("a.bin"), UnsafeFile("b.bin"), false);
}

TEST_F(TwoStageOpen, OpenHandleAndDeletersDirectly) {
  // No driver opens it: the handle ends null, the lock is free, the items are withdrawn.
  DatasetHandle handle;
  bool actionRan = false;
  OpenInTwoStages(OpenableName::Check(txt::widen(dir.file("missing.bin"))).value(), {L"GDALLIB_T_D=1"}, handle,
                  [&] {
                    actionRan = true;
                    EXPECT_TRUE(GlobalOpenLockHeldElsewhere());
                  });
  EXPECT_FALSE(handle);
  EXPECT_TRUE(actionRan);
  EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
  EXPECT_EQ(CPLGetConfigOption("GDALLIB_T_D", nullptr), nullptr);

  // A first-stage open runs no action and carries the plain deleter.
  actionRan = false;
  const urilib::URI plain = GeoTiff("plain.tif");
  OpenInTwoStages(OpenableName::Check(plain.getFilePath()).value(), {}, handle, [&] { actionRan = true; });
  ASSERT_TRUE(handle);
  EXPECT_FALSE(actionRan);
  EXPECT_NE(boost::get_deleter<PlainClosingDeleter>(handle), nullptr);

  const urilib::URI u = UnsafeFile("u.bin");
  OpenInTwoStages(OpenableName::Check(u.getFilePath()).value(), {}, handle, nullptr);
  ASSERT_TRUE(handle);
  EXPECT_NE(boost::get_deleter<LockedClosingDeleter>(handle), nullptr);
  handle.reset();
  EXPECT_FALSE(GlobalOpenLockHeldElsewhere());
}

}  // namespace

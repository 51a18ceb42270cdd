/*
 * Provides two fake GDAL raster drivers whose opens and closes tests can count, hook and make
 * fail, along with a latch and a probe for the library's open lock. GDAL calls OpenFake, which
 * matches the magic header, reports to its FakeRasterDriver and builds a dataset; the dataset and
 * its bands later report to the same object. Both driver objects live for the whole process, so
 * counts keep growing and hooks and failure settings stay in force until changed. Registration has
 * to come before GDAL registers its built-in drivers.
 */
#include "support/testdrivers.h"

#include <gdal_priv.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "gdallib/internal/twostageopen.h"

namespace testsupport {
namespace {

constexpr int kWidth = 4;
constexpr int kHeight = 3;

class FakeBand : public GDALRasterBand {
 public:
  FakeBand(GDALDataset* dataset, int band, FakeRasterDriver& owner, const std::string& path)
      : owner_(owner), path_(path) {
    poDS = dataset;
    nBand = band;
    eDataType = GDT_Byte;
    nRasterXSize = kWidth;
    nRasterYSize = kHeight;
    // One block is one full row, so IReadBlock gets the row number as blockY and fills 4 bytes.
    nBlockXSize = kWidth;
    nBlockYSize = 1;
  }
  GDALColorInterp GetColorInterpretation() override {
    owner_.NoteRead(path_);
    return GCI_Undefined;
  }

 protected:
  CPLErr IReadBlock(int, int blockY, void* data) override {
    auto* bytes = static_cast<GByte*>(data);
    // Band 2, row 1, column 3 holds 2 * 10 + 1 + 3 = 24. With at most 16 bands the largest value
    // is 165, which fits a byte. Pixel reads do not run the read hook.
    for (int x = 0; x < kWidth; ++x) bytes[x] = static_cast<GByte>(nBand * 10 + blockY + x);
    return CE_None;
  }

 private:
  FakeRasterDriver& owner_;
  std::string path_;
};

class FakeDataset : public GDALDataset {
 public:
  FakeDataset(FakeRasterDriver& owner, const std::string& path, int bands)
      : owner_(owner), path_(path) {
    nRasterXSize = kWidth;
    nRasterYSize = kHeight;
    // GDAL takes ownership of the bands.
    for (int b = 1; b <= bands; ++b) SetBand(b, std::make_unique<FakeBand>(this, b, owner_, path_).release());
  }
  ~FakeDataset() override { owner_.NoteClose(path_); }
  char** GetFileList() override {
    owner_.NoteRead(path_);
    return nullptr;
  }
  CPLErr GetGeoTransform(double* transform) override {
    owner_.NoteRead(path_);
    return GDALDataset::GetGeoTransform(transform);
  }

 private:
  FakeRasterDriver& owner_;
  std::string path_;
};

// GDAL's open callback is a plain function pointer with no room for user data, so the driver is
// bound as a template argument, giving one function per driver.
template <FakeRasterDriver& (*Which)()>
GDALDataset* OpenFake(GDALOpenInfo* info) {
  FakeRasterDriver& owner = Which();
  const std::size_t magicLength = std::strlen(owner.magic());
  // Returning null without raising an error tells GDAL that the file is not for this driver, and
  // it goes on to the next one.
  if (info->fpL == nullptr || info->nHeaderBytes < static_cast<int>(magicLength) ||
      std::memcmp(info->pabyHeader, owner.magic(), magicLength) != 0) {
    return nullptr;
  }
  if (info->eAccess == GA_Update) return nullptr;
  // The band count follows the magic as text: "FAKESARCEOS3" gives 3. Missing digits make atoi
  // return 0, which, like a count above 16, becomes 1.
  int bands = std::atoi(reinterpret_cast<const char*>(info->pabyHeader) + magicLength);
  if (bands < 1 || bands > 16) bands = 1;
  // Comes after the checks above, so foreign files and update opens are neither counted nor passed
  // to the hook.
  if (!owner.NoteOpen(info->pszFilename)) {
    CPLError(CE_Failure, CPLE_OpenFailed, "fake open failure");
    return nullptr;
  }
  // GDAL takes ownership of the dataset it is given.
  auto dataset = std::make_unique<FakeDataset>(owner, info->pszFilename, bands);
  dataset->SetDescription(info->pszFilename);
  return dataset.release();
}

void RegisterOne(FakeRasterDriver& which, GDALDataset* (*open)(GDALOpenInfo*)) {
  // GDAL keeps the first driver registered under a name, so a late fake would be ignored and tests
  // would run against the built-in driver unnoticed.
  if (GDALGetDriverByName(which.shortName()) != nullptr) {
    throw std::logic_error(std::string("a driver ") + which.shortName() +
                           " is registered already: register the test drivers first");
  }
  // The driver manager takes ownership of the driver.
  auto driver = std::make_unique<GDALDriver>();
  driver->SetDescription(which.shortName());
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, which.longName());
  driver->pfnOpen = open;
  GetGDALDriverManager()->RegisterDriver(driver.release());
}

}  // namespace

FakeRasterDriver& FakeRasterDriver::Unsafe() {
  static FakeRasterDriver driver("SAR_CEOS", "Test thread-unsafe raster", "FAKESARCEOS");
  return driver;
}

FakeRasterDriver& FakeRasterDriver::Safe() {
  static FakeRasterDriver driver("GDALLIB_TEST_SAFE", "Test thread-safe raster", "FAKESAFERAS");
  return driver;
}

void FakeRasterDriver::RegisterAll() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterOne(Unsafe(), &OpenFake<&FakeRasterDriver::Unsafe>);
    RegisterOne(Safe(), &OpenFake<&FakeRasterDriver::Safe>);
  });
}

void FakeRasterDriver::SetOnOpen(Hook hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  onOpen_ = std::move(hook);
}

void FakeRasterDriver::SetOnClose(Hook hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  onClose_ = std::move(hook);
}

void FakeRasterDriver::SetOnRead(Hook hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  onRead_ = std::move(hook);
}

void FakeRasterDriver::ClearHooks() {
  std::lock_guard<std::mutex> lock(hookMutex_);
  onOpen_ = nullptr;
  onClose_ = nullptr;
  onRead_ = nullptr;
}

// Takes a reference so that the copy is made under the mutex. Callers run the copy after the mutex
// is released, so a hook may block or set hooks itself without a deadlock; a replaced hook can
// still be running on another thread.
FakeRasterDriver::Hook FakeRasterDriver::GetHook(const Hook& which) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  return which;
}

bool FakeRasterDriver::NoteOpen(const std::string& path) {
  // The atomic increment gives each open its own number, and failing opens count as well. After
  // FailOpensFrom(3), opens 1 and 2 succeed and 3 onwards fail, though the hook still runs for
  // them.
  const int number = ++opens_;
  if (Hook hook = GetHook(onOpen_)) hook(path);
  return failFrom_ == 0 || number < failFrom_;
}

void FakeRasterDriver::NoteClose(const std::string& path) {
  // Counted before the hook runs, so a hook that reads closes() sees its own close included.
  ++closes_;
  if (Hook hook = GetHook(onClose_)) hook(path);
}

void FakeRasterDriver::NoteRead(const std::string& path) {
  if (Hook hook = GetHook(onRead_)) hook(path);
}

void FakeRasterDriver::WriteRaster(const std::string& path, int bands) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  // Two bands of the "SAR_CEOS" driver give "FAKESARCEOS2" and a newline. No pixels are stored, as
  // IReadBlock computes them.
  out << magic_ << bands << "\n";
}

void Latch::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Latch::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool Latch::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate ignores spurious wake-ups and returns at once when the latch was opened before
  // the wait began.
  return cv_.wait_for(lock, timeout, [this] { return open_; });
}

bool GlobalOpenLockHeldElsewhere() {
  bool held = false;
  std::thread probe([&held] {
    boost::shared_mutex& lock = korlin::gdallib::GlobalOpenLock();
    // An exclusive attempt fails against shared holders as well as an exclusive one, so either
    // kind counts as held.
    if (lock.try_lock()) {
      lock.unlock();
    } else {
      held = true;
    }
  });
  // Joining first makes the probe's write to held visible here, so a plain bool is enough.
  probe.join();
  return held;
}

}  // namespace testsupport

#pragma once
// Test GDAL drivers that open small fake rasters recognised by a magic header:
// - "SAR_CEOS" (magic "FAKESARCEOS"): registered under the short name of the driver the library
//   classes as thread-unsafe, before the environment is initialised, so GDAL's own registration
//   skips the built-in driver and every dataset of this driver needs the second-stage open;
// - "GDALLIB_TEST_SAFE" (magic "FAKESAFERAS"): an ordinary, thread-safe driver.
// Each counts its opens and closes and can run a test's hook inside the open and the close (to
// record GDAL options in force, check the global open lock from another thread, or block on a
// latch). Fake datasets report no files (GetFileList gives no list).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace testsupport {

class FakeRasterDriver {
 public:
  using Hook = std::function<void(const std::string& path)>;

  // Registers both drivers with GDAL, once per process. Must run before
  // korlin::gdallib::Environment::Initialize.
  static void RegisterAll();
  static FakeRasterDriver& Unsafe();  // "SAR_CEOS"
  static FakeRasterDriver& Safe();    // "GDALLIB_TEST_SAFE"

  const char* shortName() const { return shortName_; }
  const char* longName() const { return longName_; }
  const char* magic() const { return magic_; }

  int opens() const { return opens_; }
  int closes() const { return closes_; }
  // Hooks run on the opening/closing thread, inside the driver's open and the dataset's close.
  void SetOnOpen(Hook hook);
  void SetOnClose(Hook hook);
  // Runs inside a fake dataset's GetFileList and GetGeoTransform and a band's
  // GetColorInterpretation: reads after the open.
  void SetOnRead(Hook hook);
  void ClearHooks();
  // Opens numbered `n` and later (counted from 1 over the process) fail with a GDAL error;
  // 0 lets every open succeed.
  void FailOpensFrom(int n) { failFrom_ = n; }

  // Writes a fake raster of this driver with `bands` bands of 4 x 3 bytes.
  void WriteRaster(const std::string& path, int bands = 1) const;

  // Driver-internal entry points.
  bool NoteOpen(const std::string& path);  // false: the open is to fail
  void NoteClose(const std::string& path);
  void NoteRead(const std::string& path);

 private:
  FakeRasterDriver(const char* shortName, const char* longName, const char* magic)
      : shortName_(shortName), longName_(longName), magic_(magic) {}
  Hook GetHook(const Hook& which);

  const char* shortName_;
  const char* longName_;
  const char* magic_;
  std::atomic<int> opens_{0};
  std::atomic<int> closes_{0};
  std::atomic<int> failFrom_{0};
  std::mutex hookMutex_;
  Hook onOpen_;
  Hook onClose_;
  Hook onRead_;
};

// A one-shot latch with bounded waits.
class Latch {
 public:
  void Open();
  bool IsOpen();
  // True once open; false when `timeout` passed first.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Whether the library's global open lock is held, seen from a thread of its own (so the answer
// is right also when asked by the thread that holds it).
bool GlobalOpenLockHeldElsewhere();

}  // namespace testsupport

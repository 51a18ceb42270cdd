// GetMetadata when a host MIF call fails part-way: the whole operation ends with the host's
// error, everything made so far is released and the lock handle goes. The failures are
// injected by defining the host calls in this program, which takes precedence over the host
// library's definitions; they forward to those until told to fail.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gdallib/gdaldatasetwrapper.h"
#include "host/common.h"
#include "host/error.h"
#include "support/metadatadriver.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

namespace {

// Makes one chosen host call fail while GetMetadata runs, then checks the error raised, the
// objects released and the global open lock. Of the five host functions defined here, three ask
// ShouldFail before forwarding, and the allocating and freeing ones keep count of live objects.
// The test steers them through shared atomics: it sets failingCall and failOnNth, puts callsSeen
// back to zero and calls GetMetadata. The fixture runs everything twice, with a thread-safe and a
// thread-unsafe driver.
enum class Call { kNone, kDecode, kFind, kConvert };

// kNone matches no caller of ShouldFail, so with it every host call is forwarded.
std::atomic<Call> failingCall{Call::kNone};
std::atomic<int> failOnNth{0};     // the number of the call of `failingCall` that fails
std::atomic<int> callsSeen{0};
std::atomic<int> liveObjects{0};   // allocated and not yet freed
std::atomic<int> hostCallsOutsideLock{0};
std::atomic<bool> expectLock{false};

const char* const kInjected = "injected failure";

template <typename F>
F Real(const char* mangled) {
  // RTLD_NEXT searches the libraries loaded after this program, so it finds the host's function
  // and not the one defined here. The mangled name spells out the parameter types, so a changed
  // signature needs a new string as well as a new cast.
  void* symbol = dlsym(RTLD_NEXT, mangled);
  if (symbol == nullptr) {
    std::fprintf(stderr, "no host function %s to forward to\n", mangled);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

// Whether this call is the one to fail; also notes whether the lock was held.
bool ShouldFail(Call call) {
  // Noted before the decision to fail, so a call that is about to fail is checked for the lock
  // too.
  if (expectLock && !testsupport::GlobalOpenLockHeldElsewhere()) ++hostCallsOutsideLock;
  // The short circuit counts only calls of the chosen kind. With kFind and failOnNth 2, the first
  // find makes callsSeen 1 and is forwarded, the second makes it 2 and fails, and a third would be
  // forwarded again.
  return failingCall == call && ++callsSeen == failOnNth;
}

}  // namespace

MifDictionaryHandle mif_DictionaryDecodeFromString(const wchar_t* text, ErrorReport* report) {
  // A function-local static, so the lookup happens once, on the first call.
  static auto real = Real<MifDictionaryHandle (*)(const wchar_t*, ErrorReport*)>(
      "_Z30mif_DictionaryDecodeFromStringPKwP11ErrorReport");
  if (ShouldFail(Call::kDecode)) {
    err_Report(report, "mif_DictionaryDecodeFromString", kInjected);
    return nullptr;
  }
  return real(text, report);
}

MifDesignHandle mif_FindDesignByName(MifDictionaryHandle dictionary, const wchar_t* name,
                                     ErrorReport* report) {
  static auto real = Real<MifDesignHandle (*)(MifDictionaryHandle, const wchar_t*, ErrorReport*)>(
      "_Z20mif_FindDesignByNameP17MifDictionaryDataPKwP11ErrorReport");
  if (ShouldFail(Call::kFind)) {
    err_Report(report, "mif_FindDesignByName", kInjected);
    return nullptr;
  }
  return real(dictionary, name, report);
}

void mif_ConvertToHost(void* reserved, const unsigned char* bytes, MifDesignHandle design,
                       MifObjectHandle object, ErrorReport* report) {
  static auto real = Real<void (*)(void*, const unsigned char*, MifDesignHandle, MifObjectHandle,
                                   ErrorReport*)>(
      "_Z17mif_ConvertToHostPvPKhP13MifDesignDataP13MifObjectDataP11ErrorReport");
  // The object was allocated before this call, so failing here leaves the caller with an unfilled
  // object that it still has to free.
  if (ShouldFail(Call::kConvert)) return err_Report(report, "mif_ConvertToHost", kInjected);
  real(reserved, bytes, design, object, report);
}

MifObjectHandle mif_ObjectAllocate(MifDesignHandle design, ErrorReport* report) {
  static auto real = Real<MifObjectHandle (*)(MifDesignHandle, ErrorReport*)>(
      "_Z18mif_ObjectAllocateP13MifDesignDataP11ErrorReport");
  MifObjectHandle object = real(design, report);
  // Counted only once the real call has returned an object, so a failed allocation does not
  // unbalance the count.
  if (object) ++liveObjects;
  return object;
}

void mif_ObjectFree(MifObjectHandle* object, MifDesignHandle design, ErrorReport* report) {
  static auto real = Real<void (*)(MifObjectHandle*, MifDesignHandle, ErrorReport*)>(
      "_Z14mif_ObjectFreePP13MifObjectDataP13MifDesignDataP11ErrorReport");
  // The function receives the address of the handle, so the handle is examined before the real
  // call has a chance to change it.
  if (object && *object) --liveObjects;
  real(object, design, report);
}

namespace {

using korlin::gdallib::GDALDatasetWrapper;

// The parameter says whether the fake dataset comes from the thread-unsafe driver, and so whether
// the lock is expected.
class MetadataErrors : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    testsupport::RegisterMetadataDriversAndInitialize();
    path_ = dir_.file("three.raw");
    testsupport::WriteMetadataFake(path_, {"@first", "a=1", "@second", "b=2", "@third", "c=3"},
                                   GetParam());
    wrapper_.Open(testsupport::FileURI(path_));
    // The counters are cleared and the lock check is switched on only after Open, so host calls
    // made while opening are not judged.
    callsSeen = 0;
    hostCallsOutsideLock = 0;
    expectLock = GetParam();
  }
  void TearDown() override {
    // The atomics outlive the fixture, so they are put back here; otherwise the next test would
    // open its file with a failure still armed.
    failingCall = Call::kNone;
    expectLock = false;
  }

  testsupport::TempDir dir_;
  std::string path_;
  // Declared after dir_ and therefore destroyed before it, so the dataset is let go before the
  // temporary folder.
  GDALDatasetWrapper wrapper_;
};

TEST_P(MetadataErrors, AFailingHostCallEndsTheWholeOperation) {
  struct Case {
    Call call;
    const char* what;
  } cases[] = {
      {Call::kDecode, "mif_DictionaryDecodeFromString: injected failure"},
      {Call::kFind, "mif_FindDesignByName: injected failure"},
      {Call::kConvert, "mif_ConvertToHost: injected failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int nth : {1, 2, 3}) {  // the first domain, one in the middle, the last
      SCOPED_TRACE(nth);
      failingCall = c.call;
      failOnNth = nth;
      callsSeen = 0;
      // Each round has to start from zero, or objects left by the previous round would be blamed
      // on this one.
      ASSERT_EQ(liveObjects, 0);
      try {
        wrapper_.GetMetadata();
        ADD_FAILURE() << "no error raised";
      } catch (const ErrorException& e) {
        EXPECT_EQ(e.get_What(), c.what);
        EXPECT_EQ(e.get_Function(), "korlin::gdallib::GDALDatasetWrapper::GetMetadata");
        EXPECT_EQ(e.get_File(), "gdallib/gdaldatasetwrapper");
        // Only the sign is checked, so the test does not depend on where the call stands in the
        // source.
        EXPECT_GT(e.get_LineNum(), 0);
      }
      // When the third call fails, the first two domains already have finished objects, and these
      // must go as well.
      EXPECT_EQ(liveObjects, 0) << "objects of earlier domains were not released";
      EXPECT_FALSE(testsupport::GlobalOpenLockHeldElsewhere()) << "the lock was kept";
    }
  }
  // The wrapper is still usable afterwards.
  failingCall = Call::kNone;
  auto metadata = wrapper_.GetMetadata();
  EXPECT_EQ(metadata.size(), 3u);
  // One live object per domain while the map is held; clearing the map must free all three.
  EXPECT_EQ(liveObjects, 3);
  metadata.clear();
  EXPECT_EQ(liveObjects, 0);
  // The counter can rise only in the thread-unsafe run, because expectLock is false in the other.
  EXPECT_EQ(hostCallsOutsideLock, 0) << "host calls ran outside the global open lock";
}

INSTANTIATE_TEST_SUITE_P(Drivers, MetadataErrors, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // This becomes part of the test's name, so it has to be unique and made
                           // of letters, digits or underscores.
                           return info.param ? "ThreadUnsafe" : "ThreadSafe";
                         });

}  // namespace

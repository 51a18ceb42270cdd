// Environment set-up on a fresh process: these cases share one process on purpose, in order.
#include <gdal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cpl_conv.h>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/internal/datasetsettings.h"
#include "host/common.h"

using korlin::gdallib::Environment;

namespace {

// Copies the names up to the closing null pointer; a null list gives an empty vector, so callers
// need no check of their own.
std::vector<std::string> Names(char** list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.emplace_back(*list);
  return out;
}

// Holds only while nothing in the process has called Initialize, so this case must stay ahead of
// the others.
TEST(Environment, ListsAreNullBeforeInitialize) {
  EXPECT_EQ(Environment::GetThreadSafeDrivers(), nullptr);
  EXPECT_EQ(Environment::GetThreadUnsafeDrivers(), nullptr);
}

TEST(Environment, ConcurrentFirstCallsSetUpOnceAndAllSeeTheLists) {
  constexpr int kThreads = 16;
  // A starting gate: each thread counts itself in and spins until go is set, which happens once
  // all 16 have arrived, so that their Initialize calls overlap as far as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes only its own slot and the slots are read after the joins, so no lock is
  // needed.
  std::vector<char**> seenSafe(kThreads), seenUnsafe(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready++;
      while (!go) std::this_thread::yield();
      Environment::Initialize();
      seenSafe[t] = Environment::GetThreadSafeDrivers();
      seenUnsafe[t] = Environment::GetThreadUnsafeDrivers();
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(seenSafe[t], nullptr);
    ASSERT_NE(seenUnsafe[t], nullptr);
    // The pointers are compared, not the names: every thread must have been given the very same
    // array.
    EXPECT_EQ(seenSafe[t], seenSafe[0]) << "lists built more than once";
    EXPECT_EQ(seenUnsafe[t], seenUnsafe[0]) << "lists built more than once";
  }
}

TEST(Environment, ListsHoldEveryDriverOnceInGdalOrder) {
  Environment::Initialize();
  std::vector<std::string> safe = Names(Environment::GetThreadSafeDrivers());
  std::vector<std::string> unsafe = Names(Environment::GetThreadUnsafeDrivers());
  ASSERT_GT(GDALGetDriverCount(), 10);
  std::vector<std::string> merged;
  // Walks both lists in step with GDAL's driver order. With unsafe holding just SAR_CEOS, u stays
  // 0 and each driver must be the next safe one, until SAR_CEOS comes up and moves u to 1 while s
  // stands still.
  std::size_t s = 0, u = 0;
  for (int i = 0; i < GDALGetDriverCount(); ++i) {
    std::string name = GDALGetDriverShortName(GDALGetDriver(i));
    if (u < unsafe.size() && unsafe[u] == name) {
      ++u;
    } else {
      ASSERT_LT(s, safe.size());
      EXPECT_EQ(safe[s], name) << "driver " << i << " out of order";
      ++s;
    }
  }
  // Both indexes must have reached the end; a name left over would be a duplicate, out of order or
  // unknown to GDAL.
  EXPECT_EQ(s, safe.size());
  EXPECT_EQ(u, unsafe.size());
  EXPECT_EQ(unsafe, std::vector<std::string>{"SAR_CEOS"});
}

TEST(Environment, OptionsPointBelowTheHome) {
  Environment::Initialize();
  std::string home = txt::narrow(str_DefaultHome());
  // An empty variable counts as unset and leaves the default home.
  if (const char* env = std::getenv("MORVANE_HOME"); env && *env) home = env;
  EXPECT_EQ(std::string(CPLGetConfigOption("GDAL_DRIVER_PATH", "")),
            home + "/usr/lib/" + str_DefaultArchM() + "/gdalplugins/");
  EXPECT_EQ(std::string(CPLGetConfigOption("GDAL_DATA", "")), home + "/etc/GDAL_DATA/");
  EXPECT_EQ(std::string(CPLGetConfigOption("GEOTIFF_CSV", "")), home + "/etc/GDAL_DATA/");
  EXPECT_STREQ(CPLGetConfigOption("HFA_USE_RRD", ""), "YES");
  EXPECT_STREQ(CPLGetConfigOption("USE_RRD", ""), "YES");
}

TEST(Environment, LaterCallsChangeNothing) {
  Environment::Initialize();
  char** safe = Environment::GetThreadSafeDrivers();
  char** unsafe = Environment::GetThreadUnsafeDrivers();
  // Changed by hand as a probe: a second set-up would write YES back.
  CPLSetConfigOption("USE_RRD", "NO");
  Environment::Initialize();
  EXPECT_EQ(Environment::GetThreadSafeDrivers(), safe);
  EXPECT_EQ(Environment::GetThreadUnsafeDrivers(), unsafe);
  EXPECT_STREQ(CPLGetConfigOption("USE_RRD", ""), "NO") << "options set again";
  // Configuration options are process-wide, so the value is put back for the cases that follow.
  CPLSetConfigOption("USE_RRD", "YES");
}

// A host widens the allow-list of configuration items from any thread, while other threads
// resolve settings: a widened key is then applied with any value, its own check no longer
// asked (a time-out item may lift the wait), and keys compare without regard to case.
TEST(Environment, HostWidensTheConfigurationAllowListFromAnyThread) {
  using korlin::gdallib::DatasetSettings;
  const std::vector<std::wstring> items = {L"GDAL_HTTP_TIMEOUT=0", L"GDALLIB_T_WIDENED=any value"};
  auto applied = [&] {
    std::vector<std::string> keys;
    const DatasetSettings settings = DatasetSettings::Resolve("/d/a.tif", items);
    for (const auto& p : settings.Pairs()) {
      // Pairs also carries the library's defaults, so only the two keys under test are kept.
      if (p.first == "GDAL_HTTP_TIMEOUT" || p.first == "GDALLIB_T_WIDENED") keys.push_back(p.first);
    }
    return keys;
  };
  // Has to come before the widening, as the keys are not withdrawn afterwards.
  EXPECT_TRUE(applied().empty());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 100000 && !done; ++i) applied();
  });
  std::thread widener([&] {
    // Distinct keys keep the allow-list growing while the reader resolves against it.
    for (int i = 0; i < 200; ++i) {
      korlin::gdallib::Environment::AllowConfigurationKey("GDALLIB_T_OTHER_" + std::to_string(i));
    }
    korlin::gdallib::Environment::AllowConfigurationKey("gdal_http_timeout");
    korlin::gdallib::Environment::AllowConfigurationKey("GDALLIB_T_WIDENED");
    korlin::gdallib::Environment::AllowConfigurationKey("");  // ignored
  });
  widener.join();
  // Set only after the widener has finished, so that the reader does not stop early; its limit of
  // 100000 rounds ends it in any case.
  done = true;
  reader.join();
  EXPECT_EQ(applied(), (std::vector<std::string>{"GDAL_HTTP_TIMEOUT", "GDALLIB_T_WIDENED"}));
}

}  // namespace

// Environment set-up on a fresh process: these cases share one process on purpose, in order.
#include <gdal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cpl_conv.h>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "host/common.h"

using korlin::gdallib::Environment;

namespace {

std::vector<std::string> Names(char** list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.emplace_back(*list);
  return out;
}

TEST(Environment, ListsAreNullBeforeInitialize) {
  EXPECT_EQ(Environment::GetThreadSafeDrivers(), nullptr);
  EXPECT_EQ(Environment::GetThreadUnsafeDrivers(), nullptr);
}

TEST(Environment, ConcurrentFirstCallsSetUpOnceAndAllSeeTheLists) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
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
  EXPECT_EQ(s, safe.size());
  EXPECT_EQ(u, unsafe.size());
  EXPECT_EQ(unsafe, std::vector<std::string>{"SAR_CEOS"});
}

TEST(Environment, OptionsPointBelowTheHome) {
  Environment::Initialize();
  std::string home = txt::narrow(str_DefaultHome());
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
  CPLSetConfigOption("USE_RRD", "NO");
  Environment::Initialize();
  EXPECT_EQ(Environment::GetThreadSafeDrivers(), safe);
  EXPECT_EQ(Environment::GetThreadUnsafeDrivers(), unsafe);
  EXPECT_STREQ(CPLGetConfigOption("USE_RRD", ""), "NO") << "options set again";
  CPLSetConfigOption("USE_RRD", "YES");
}

}  // namespace

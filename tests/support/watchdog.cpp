/*
 * Puts the test body on a second thread while the calling thread waits on a future. The worker
 * fulfils the promise whether the body returns or throws, so running out of time is what counts as
 * a hang. That path ends in _Exit, without joining the worker.
 */
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace testsupport {

std::chrono::duration<double> WithinLimit(std::chrono::duration<double> limit,
                                          const std::string& what,
                                          const std::function<void()>& body,
                                          const std::function<std::string()>& context,
                                          const std::function<void()>& beforeExit) {
  const auto start = std::chrono::steady_clock::now();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&body, &done] {
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected exception: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "unexpected exception";
    }
    done.set_value();
  });
  if (finished.wait_for(limit) == std::future_status::ready) {
    worker.join();
    return std::chrono::steady_clock::now() - start;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "\nHANG: %s did not finish within %.0f s\n%s\n[  FAILED  ] %s.%s (hang)\n",
               what.c_str(), limit.count(), context ? context().c_str() : "",
               test ? test->test_suite_name() : "?", test ? test->name() : "?");
  std::fflush(stderr);
  std::fflush(stdout);
  if (beforeExit) beforeExit();
  // Returning instead would destroy a joinable std::thread, which calls std::terminate, and the
  // worker still holds references into this frame.
  std::_Exit(1);
}

}  // namespace testsupport

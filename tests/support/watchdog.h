#pragma once
// A hard wall-clock limit for test code that may hang in GDAL (a network wait without end, a
// page fault that is never served).
#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Runs `body` on a thread of its own and waits for it at most `limit`. When the body comes back
// in time, returns its duration. When it does not, the case has hung: the failure is printed
// (with `what` and `context()`, e.g. the requests a proxy saw) and the process ends at once with
// status 1, because a thread stuck inside GDAL cannot be stopped; `beforeExit` runs first, for
// steps that are safe while that thread is stuck (stopping servers by process id). ctest runs
// every case as its own process, so only the hung case is lost.
std::chrono::duration<double> WithinLimit(std::chrono::duration<double> limit,
                                          const std::string& what,
                                          const std::function<void()>& body,
                                          const std::function<std::string()>& context = {},
                                          const std::function<void()>& beforeExit = {});

}  // namespace testsupport

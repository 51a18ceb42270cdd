#pragma once
// The times a file system stamps on files and folders, compared as the library's checks of an
// unchanged file (parkeddataset.h) and an unchanged folder (geotifffolders.h) compare them.
#include <ctime>

namespace korlin {
namespace gdallib {

// Whether two stamps are the same to the nanosecond.
inline bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `t` lies at least `ms` milliseconds before `now` (both of CLOCK_REALTIME, the clock the
// file system stamps from): a change after `t` then stamps a later time, whatever the file
// system's tick.
inline bool OlderThan(const timespec& t, const timespec& now, long ms) {
  const long long elapsed = (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1000 +
                            (static_cast<long long>(now.tv_nsec) - t.tv_nsec) / 1000000;
  return elapsed >= ms;
}

// Now, on the clock the file system stamps from.
inline timespec FileSystemNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace gdallib
}  // namespace korlin

/*
 * Looks a WKT up by exact text in a per-thread list and moves each hit to the front, so a full
 * list drops the entry unused longest.
 */
#include "gdallib/internal/crscache.h"

#include <deque>
#include <utility>

namespace korlin {
namespace gdallib {
namespace {

struct Remembered {
  std::string wkt;
  HostCrs crs;
};

// This thread's answers, the latest first.
thread_local std::deque<Remembered> remembered;

}  // namespace

HostCrs RememberedCrs(const std::string& wkt, const std::function<HostCrs()>& convert) {
  for (auto it = remembered.begin(); it != remembered.end(); ++it) {
    if (it->wkt != wkt) continue;
    if (it != remembered.begin()) {
      // Taken out before the erase, which destroys the element and invalidates `it`.
      Remembered found = std::move(*it);
      remembered.erase(it);
      remembered.push_front(std::move(found));
    }
    return remembered.front().crs;
  }
  HostCrs crs = convert();
  remembered.push_front(Remembered{wkt, crs});
  // One pop is enough: at most 8 entries become 9 by the push.
  if (remembered.size() > kRememberedCrss) remembered.pop_back();
  return crs;
}

}  // namespace gdallib
}  // namespace korlin

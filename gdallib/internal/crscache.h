#pragma once
// The host CRS of a dataset's spatial reference, remembered on each thread.
//
// GetGridBoundary turns a dataset's WKT into a CRS of the host's catalogue: GDAL parses it and
// looks for its EPSG code (PROJ's database), the State Plane table corrects the code, and the
// host's factory makes the CRS (PROJ's database again). The answer rests on the WKT alone (the
// table is read once per process, the catalogue does not change while it runs), and files of a
// collection mostly share a handful of CRSs: each thread keeps the answers of the last
// kRememberedCrss WKTs it converted and gives them again for the same text. The host's CRSs are
// immutable and may be shared by any number of threads (host/crs.h); the memory is the thread's
// own, so no lock is taken.
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "host/crs.h"

namespace korlin {
namespace gdallib {

constexpr std::size_t kRememberedCrss = 8;

using HostCrs = boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>;

// The answer of `convert` for `wkt` (null allowed), from this thread's memory when it converted
// the same text before; else `convert` is called and its answer kept (an exception it raises
// passes and keeps nothing).
HostCrs RememberedCrs(const std::string& wkt, const std::function<HostCrs()>& convert);

}  // namespace gdallib
}  // namespace korlin

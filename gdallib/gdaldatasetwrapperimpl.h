#pragma once
// The wrapper's private state, shared by the units that implement its members.
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>

#include "host/uri.h"

namespace korlin {
namespace gdallib {

struct GDALDatasetWrapperImpl {
  boost::shared_ptr<GDALDataset> dataset;  // the open dataset or null; its deleter closes it
  urilib::URI uri;                         // the URI of the last Open that succeeded
  bool threadSafe = true;                  // false once an Open needed a thread-unsafe driver
};

// Source file named in the wrapper's errors.
extern const char* const kWrapperSourceFile;

}  // namespace gdallib
}  // namespace korlin

#pragma once
// Host raster library: pixel types, the abstract coverage identifier, proxy files, and the grid
// geometry types (transforms, grid CRS, grid boundary).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/error.h"
#include "host/export.h"
#include "host/uri.h"

// The host's pixel types.
enum PixelType : std::int32_t {
  PT_UNKNOWN = -1,
  PT_BIT1 = 0,
  PT_BIT2 = 1,
  PT_BIT4 = 2,
  PT_UINT8 = 3,
  PT_INT8 = 4,
  PT_UINT16 = 5,
  PT_INT16 = 6,
  PT_UINT32 = 7,
  PT_INT32 = 8,
  PT_FLOAT32 = 9,
  PT_FLOAT64 = 10,
  PT_CFLOAT64 = 11,
};

// A readable name of a pixel type ("UInt8", "Float32", ..., "Unknown" for any other value).
HOST_API const char* raster_PixelTypeName(PixelType type);

namespace korlin {
namespace raster {

// The host's question what a resource holds: datasets, coverages, attributes.
class HOST_API GridCoverageIdentifier {
 public:
  virtual ~GridCoverageIdentifier();
  virtual std::vector<urilib::URI> get_Attributes(const urilib::URI& uri) const = 0;
  virtual std::vector<urilib::URI> get_Coverages(const urilib::URI& uri) const = 0;
  virtual urilib::URI get_DefaultCoverage(const urilib::URI& uri) const = 0;
  virtual std::vector<urilib::URI> get_Datasets(const urilib::URI& uri) const = 0;
  virtual std::vector<urilib::URI> get_InternalResolutionLevels(const urilib::URI& uri) const = 0;
  virtual void delete_Dataset(const urilib::URI& uri) const = 0;
};

}  // namespace raster
}  // namespace korlin

// ---------------------------------------------------------------------------------------------
// Proxy files (".uri"): see URIProxyFiles below.
// ---------------------------------------------------------------------------------------------

// A proxy file is a small UTF-8 text file that points at a resource: its first line that is not
// blank holds the URI, with white space around it ignored (a UTF-8 byte order mark too). Only
// the first 64 KiB of the file are read.
class HOST_API URIProxyFiles {
 public:
  URIProxyFiles() = delete;
  // The URI stored in the proxy file at `path`. A missing, unreadable, blank or over-long proxy
  // file, or one whose line is not a URI, raises ErrorException naming the file.
  static urilib::URI GetURIFromProxyFile(const std::wstring& path);
};

// ---------------------------------------------------------------------------------------------
// Grid geometry: XForm and xfr_*, GridCRS, GridBoundary.
// ---------------------------------------------------------------------------------------------

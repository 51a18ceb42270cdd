#pragma once
/// @file
/// Host raster library: pixel types, the abstract coverage identifier, proxy files, and the grid
/// geometry types (transforms, grid CRS, grid boundary).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/error.h"
#include "host/export.h"
#include "host/uri.h"

/// The host's pixel types.
enum PixelType : std::int32_t {
  PT_UNKNOWN = -1,   ///< no host type (GDAL's complex integer types, for example)
  PT_BIT1 = 0,       ///< 1 bit
  PT_BIT2 = 1,       ///< 2 bits
  PT_BIT4 = 2,       ///< 4 bits
  PT_UINT8 = 3,      ///< unsigned 8 bits
  PT_INT8 = 4,       ///< signed 8 bits
  PT_UINT16 = 5,     ///< unsigned 16 bits
  PT_INT16 = 6,      ///< signed 16 bits
  PT_UINT32 = 7,     ///< unsigned 32 bits
  PT_INT32 = 8,      ///< signed 32 bits
  PT_FLOAT32 = 9,    ///< 32-bit floating point
  PT_FLOAT64 = 10,   ///< 64-bit floating point
  PT_CFLOAT64 = 11,  ///< complex of two 64-bit floating point values
};

/// A readable name of a pixel type ("UInt8", "Float32", ..., "Unknown" for any other value).
HOST_API const char* raster_PixelTypeName(PixelType type);

namespace korlin {
namespace raster {

/// The host's question what a resource holds: datasets, coverages, attributes.
class HOST_API GridCoverageIdentifier {
 public:
  virtual ~GridCoverageIdentifier();
  /// The attribute URIs (one per band that is not alpha) of the default coverage of `uri`.
  virtual std::vector<urilib::URI> get_Attributes(const urilib::URI& uri) const = 0;
  /// The coverages `uri` holds.
  virtual std::vector<urilib::URI> get_Coverages(const urilib::URI& uri) const = 0;
  /// The coverage a host takes when it is given `uri` alone.
  virtual urilib::URI get_DefaultCoverage(const urilib::URI& uri) const = 0;
  /// The datasets (whole files or objects) that hold `uri`.
  virtual std::vector<urilib::URI> get_Datasets(const urilib::URI& uri) const = 0;
  /// The resolution levels stored inside `uri`.
  virtual std::vector<urilib::URI> get_InternalResolutionLevels(const urilib::URI& uri) const = 0;
  /// Deletes the dataset `uri` names.
  virtual void delete_Dataset(const urilib::URI& uri) const = 0;
};

}  // namespace raster
}  // namespace korlin

// ---------------------------------------------------------------------------------------------
// Proxy files (".uri"): see URIProxyFiles below.
// ---------------------------------------------------------------------------------------------

/// A proxy file is a small UTF-8 text file that points at a resource: its first line that is not
/// blank holds the URI, with white space around it ignored (a UTF-8 byte order mark too). Only
/// the first 64 KiB of the file are read.
class HOST_API URIProxyFiles {
 public:
  URIProxyFiles() = delete;
  /// The URI stored in the proxy file at `path`. A missing, unreadable, blank or over-long proxy
  /// file, or one whose line is not a URI, raises ErrorException naming the file.
  static urilib::URI GetURIFromProxyFile(const std::wstring& path);
};

// ---------------------------------------------------------------------------------------------
// Grid geometry: XForm and xfr_*, GridCRS, GridBoundary.
// ---------------------------------------------------------------------------------------------

#include <array>
#include <utility>

namespace iso {
namespace referencing {
namespace crs {
class CoordinateReferenceSystem;
}  // namespace crs
}  // namespace referencing
}  // namespace iso

/// A first-order polynomial transform between two planes:
///   x' = a * x + b * y + c
///   y' = d * x + e * y + f
/// Handles are opaque; every handle a function returns is new and released with
/// xfr_XFormDestroy (or owned by an XForm).
struct xfr_XFormData;
/// An opaque transform handle (see the xfr_* functions).
typedef xfr_XFormData* xfr_XFormHandle;

/// The identity transform (a = e = 1, all others 0). Never null.
HOST_API xfr_XFormHandle xfr_XFormNew();
/// A transform with the given coefficients. A coefficient that is not finite is reported through
/// `err` and yields null.
HOST_API xfr_XFormHandle xfr_XFormCreateUsingCoeffs(double a, double b, double c, double d,
                                                    double e, double f, ErrorReport* err);
/// The inverse of `xform`. `reserved` is not used (pass null). A null handle, a transform whose
/// determinant a * e - b * d is zero, or one whose inverse would not have finite coefficients is
/// reported through `err` and yields null.
HOST_API xfr_XFormHandle xfr_XFormInvert(xfr_XFormHandle xform, void* reserved, ErrorReport* err);
/// A copy of `xform`; null gives null.
HOST_API xfr_XFormHandle xfr_XFormCopy(xfr_XFormHandle xform);
/// Releases a handle; null is allowed.
HOST_API void xfr_XFormDestroy(xfr_XFormHandle xform);
/// Writes the six coefficients (a, b, c, d, e, f) to `coeffs`. False (and nothing written) for
/// a null handle.
HOST_API bool xfr_XFormGetCoeffs(xfr_XFormHandle xform, double coeffs[6]);
/// Applies the transform to (x, y). False (and nothing written) for a null handle.
HOST_API bool xfr_XFormApply(xfr_XFormHandle xform, double x, double y, double* outX,
                             double* outY);

/// The host's transform object around a handle. An owning XForm releases its handle when it is
/// destroyed; a copy of an XForm always owns a copy of the handle.
class HOST_API XForm {
 public:
  XForm();  ///< owns a new identity transform
  /// Wraps `handle`; with `own` true the XForm releases it when destroyed, else the caller keeps
  /// it alive and releases it.
  XForm(xfr_XFormHandle handle, bool own);
  /// A copy owns a copy of the handle; a move passes the handle and its ownership on and leaves
  /// the moved-from XForm with a null handle.
  XForm(const XForm& other);
  /// A copy owns a copy of the handle; a move passes the handle and its ownership on and leaves
  /// the moved-from XForm with a null handle.
  XForm& operator=(const XForm& other);
  /// A copy owns a copy of the handle; a move passes the handle and its ownership on and leaves
  /// the moved-from XForm with a null handle.
  XForm(XForm&& other) noexcept;
  /// A copy owns a copy of the handle; a move passes the handle and its ownership on and leaves
  /// the moved-from XForm with a null handle.
  XForm& operator=(XForm&& other) noexcept;
  ~XForm();

  /// The handle; it stays owned as get_Owns() says.
  xfr_XFormHandle get_Handle() const { return handle_; }
  /// Whether this XForm releases its handle.
  bool get_Owns() const { return own_; }
  /// (a, b, c, d, e, f); all zero for a null handle.
  std::array<double, 6> get_Coefficients() const;
  /// The transformed point; (NaN, NaN) for a null handle.
  std::pair<double, double> Apply(double x, double y) const;

 private:
  void Release() noexcept;
  xfr_XFormHandle handle_ = nullptr;
  bool own_ = false;
};

namespace korlin {
namespace raster {

/// The georeferencing of a grid: the transform from map to grid coordinates, the CRS of the map
/// coordinates (null when there is none), and where the grid came from.
class HOST_API GridCRS {
 public:
  /// A grid CRS with its own copy of `mapToGrid`; `crs` may be null. `source` names where the
  /// grid came from (for the library: the encoded URI of the opened coverage), `sourceName` what
  /// made it ("GDALDataset").
  GridCRS(const XForm& mapToGrid,
          const boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>& crs,
          const std::wstring& source, const std::wstring& sourceName);
  virtual ~GridCRS();

  /// The grid's own copy of the transform from map to grid coordinates.
  const XForm& get_MapToGrid() const { return mapToGrid_; }
  /// The CRS of the map coordinates, shared; null when there is none.
  const boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>& get_CRS() const {
    return crs_;
  }
  /// Where the grid came from.
  const std::wstring& get_Source() const { return source_; }
  /// What made the grid.
  const std::wstring& get_SourceName() const { return sourceName_; }

 private:
  XForm mapToGrid_;
  boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem> crs_;
  std::wstring source_;
  std::wstring sourceName_;
};

/// The pixel extent of a grid, first and last column and row inclusive, with its georeferencing.
class HOST_API GridBoundary {
 public:
  /// A grid from first to last column and row (inclusive) with its georeferencing.
  GridBoundary(long firstColumn, long firstRow, long lastColumn, long lastRow,
               const boost::shared_ptr<GridCRS>& gridCRS);
  virtual ~GridBoundary();

  /// First and last column and row, inclusive: a W x H grid is 0..W-1, 0..H-1.
  long get_FirstColumn() const { return firstColumn_; }
  /// First and last column and row, inclusive: a W x H grid is 0..W-1, 0..H-1.
  long get_FirstRow() const { return firstRow_; }
  /// First and last column and row, inclusive: a W x H grid is 0..W-1, 0..H-1.
  long get_LastColumn() const { return lastColumn_; }
  /// First and last column and row, inclusive: a W x H grid is 0..W-1, 0..H-1.
  long get_LastRow() const { return lastRow_; }
  /// The georeferencing, shared; never null for grids of the library.
  const boost::shared_ptr<GridCRS>& get_GridCRS() const { return gridCRS_; }

 private:
  long firstColumn_;
  long firstRow_;
  long lastColumn_;
  long lastRow_;
  boost::shared_ptr<GridCRS> gridCRS_;
};

}  // namespace raster
}  // namespace korlin

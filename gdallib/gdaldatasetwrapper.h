#pragma once
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdallib/export.h"
#include "host/raster.h"
#include "host/uri.h"

class MifObject;
namespace korlin {
namespace raster {
class GridBoundary;
}
}  // namespace korlin

namespace korlin {
namespace gdallib {

struct GDALDatasetWrapperImpl;
struct GDALDatasetWrapperAccess;

/// The host's handle on one opened GDAL raster dataset (a coverage). One wrapper is used by one
/// thread at a time; distinct wrappers may be used on distinct threads at once, also on the same
/// coverage. Destroying the wrapper closes the dataset (under the global open lock when it
/// needed a thread-unsafe driver). Members that read the dataset raise ErrorException with
/// "The dataset wrapper holds no open GDAL dataset." when the wrapper was never opened or its
/// last Open failed.
class GDALLIB_API GDALDatasetWrapper {
 public:
  /// A wrapper that holds no dataset yet.
  GDALDatasetWrapper();
  ~GDALDatasetWrapper();

  /// Opens the dataset `uri` names (identifier, file, proxy file or S3 URI); a file with
  /// sub-datasets opens the first. The URI's applied configuration items are in force, on this
  /// thread only, while GDAL opens and later reads it. Drivers of the thread-safe list are tried
  /// first without a lock; only when none opens it, the thread-unsafe ones under the global open
  /// lock. Raises ErrorException with the messages of
  /// GridCoverageIdentifierGDAL::get_DefaultCoverage (naming this function), then "GDAL Error: "
  /// followed by GDAL's last error text of the thread when GDAL cannot open the coverage ("Could
  /// not open GDAL dataset." when GDAL reported nothing).
  void Open(const urilib::URI& uri);
  /// A handle that holds, until its last copy goes, the global open lock when this wrapper's
  /// dataset needed a thread-unsafe driver, and for a dataset read over the network (S3 and the
  /// like) the dataset's GDAL settings (its applied configuration items and the library's defaults,
  /// such as AWS_NO_SIGN_REQUEST and the bounded network waits) as thread-local options of the
  /// calling thread; every key is given back the thread-local value it had. For a local dataset of
  /// a thread-safe driver it holds nothing and costs next to nothing. Hold it while using GDAL
  /// objects of this dataset directly (GetRasterBand, RasterIO, masks and overviews GDAL opens on
  /// first use). The lock is not recursive: let the handle go before calling GetGridBoundary,
  /// GetMetadata, GetGCPs, HasRPC, DescribeBand or Open of any wrapper, or get_Coverages,
  /// get_DefaultCoverage or get_Attributes of GridCoverageIdentifierGDAL (their second-stage
  /// opens take the lock), and before destroying a wrapper, on the same thread that took it.
  /// Never raises but for lack of memory.
  boost::shared_ptr<void> LockInScopeIfNecessary();

  /// The number of bands. Raises when no dataset is open.
  int GetRasterCount();
  /// GDAL's band `band` (1 to GetRasterCount), or null for another number. The band belongs
  /// to the dataset and lives as long as the wrapper's dataset; the caller does not free it.
  /// Use it under LockInScopeIfNecessary's handle. Raises when no dataset is open.
  GDALRasterBand* GetRasterBand(int band);

  /// The host pixel type of band `band`: Byte gives PT_UINT8, UInt16 PT_UINT16, Int16
  /// PT_INT16, UInt32 PT_UINT32, Int32 PT_INT32, Float32 PT_FLOAT32, Float64 PT_FLOAT64; other
  /// GDAL types and band numbers outside 1 to GetRasterCount give PT_UNKNOWN. Raises when no
  /// dataset is open.
  PixelType GetPixelType(int band);
  /// The GDAL data type for a host pixel type: PT_BIT1 to PT_INT8 give GDT_Byte, PT_CFLOAT64
  /// GDT_CFloat64, the others their GDAL namesake; any other value GDT_Unknown. Never raises.
  static GDALDataType GetGDALDataType(PixelType type);

  /// The grid: columns and rows 0 to width-1 and height-1, and its GridCRS. With a geotransform
  /// (and `ignoreGeoreferencing` false) the GridCRS holds the map-to-grid transform (the
  /// inverse of grid-to-map whose origin is the geotransform's moved by half a pixel along the
  /// pixel-size terms only: for a north-up raster the centre of the top-left pixel) and the host
  /// CRS (GDALCRSUtils; the catalogue's unknown-CRS entry when none is found); otherwise the
  /// identity transform and a null CRS. The result is new and belongs to the caller. Takes the
  /// lock handle itself. Raises when no dataset is open, and with the host's transform message
  /// when the geotransform cannot be inverted.
  boost::shared_ptr<korlin::raster::GridBoundary> GetGridBoundary(bool ignoreGeoreferencing);

  /// The metadata domains as host MIF objects, by domain name ("DEFAULT" for the unnamed
  /// domain): one object per domain with at least one KEY=VALUE item, one string field per
  /// such item. An item is split at its first "=", as GDAL splits it: the key holds no "=", the
  /// value may ("QUERY=a=b=c" is the field QUERY with the value "a=b=c"); an item without "="
  /// is left out, and of two items with one key the later wins. A document domain
  /// (IsDocumentDomain) is not split: its object has one field, named "" (the empty name),
  /// holding the domain's first item whole, which is the document as GDAL keeps it; a document
  /// domain without items gives no entry. The objects are new and belong to the caller. Empty
  /// when no dataset is open. Takes the lock handle itself. Raises ErrorException with the
  /// host's message when an object cannot be built.
  std::map<std::wstring, boost::shared_ptr<MifObject>> GetMetadata();
  /// Whether the metadata domain named `domain` holds one document instead of KEY=VALUE items:
  /// a name that starts with "xml:" or "json:", in any case ("xml:XMP" of a JPEG or TIFF,
  /// "xml:ESRI", "json:ISIS3" of an ISIS cube), as GDAL's own tools take them.
  /// Never raises.
  static bool IsDocumentDomain(const std::wstring& domain);

  /// The dataset's ground control points in brief (GetGCPs).
  struct GCPSummary {
    int count = 0;            ///< the number of GCPs (at least 1)
    std::optional<int> epsg;  ///< the EPSG code of the GCPs' CRS, when GDAL gives it one
    /// The GCPs' CRS as one line of WKT2 (2015); empty when they have none (or GDAL cannot
    /// write theirs so).
    std::wstring wkt2;
  };
  /// The dataset's GCPs, as GDAL reports them (GDALDataset::GetGCPCount and GetGCPSpatialRef):
  /// none when it has no GCP. The EPSG code is the one GDAL attaches to the CRS itself (its
  /// root authority), not one looked up for it. Takes the lock handle itself. Raises when no
  /// dataset is open.
  std::optional<GCPSummary> GetGCPs();
  /// Whether GDAL holds an RPC model for the dataset: its "RPC" metadata domain gives a
  /// complete model (GDALExtractRPCInfoV2), from the file itself or a side file (.RPB,
  /// _RPC.TXT). An incomplete domain gives false, and GDAL's message about it is kept from the
  /// caller's error handler. Takes the lock handle itself. Raises when no dataset is open.
  bool HasRPC();

  /// What GDAL tells of one band besides its pixel type and nodata value (DescribeBand).
  struct BandDescription {
    int blockWidth = 0;   ///< the width of the band's natural block, in pixels
    int blockHeight = 0;  ///< the height of the band's natural block, in pixels
    /// Width and height of each overview, in GDAL's order (largest first, as a rule).
    std::vector<std::pair<int, int>> overviews;
    std::wstring description;  ///< the band's description; empty when it has none
    /// The band's default metadata domain as GetMetadata builds a domain's object; null when
    /// the domain has no KEY=VALUE item.
    boost::shared_ptr<MifObject> metadata;
    /// GDAL's mask flags of the band (GDALRasterBand::GetMaskFlags): GMF_ALL_VALID,
    /// GMF_PER_DATASET, GMF_ALPHA and GMF_NODATA of gdal.h, or-ed together.
    int maskFlags = 0;
    /// The number of entries of the band's colour table; none when it has no colour table.
    std::optional<int> colorEntries;
  };
  /// Band `band` (1 to GetRasterCount) described: block size, overviews (an overview GDAL
  /// cannot open is left out), description, default-domain metadata, mask flags and colour
  /// table. Overviews and masks in side files (.ovr, .msk) are opened here when GDAL has not
  /// opened them yet. The metadata object is new and belongs to the caller. Takes the lock
  /// handle itself. Raises when no dataset is open, with "The dataset has no band of that
  /// number." for another number, and with the host's message when the metadata object
  /// cannot be built.
  BandDescription DescribeBand(int band);

  /// The long name of the GDAL driver ("GeoTIFF"). Raises when no dataset is open.
  std::wstring GetDriverTitle();
  /// The files GDAL reports for the dataset, side files included; empty when GDAL reports
  /// none. Raises when no dataset is open.
  std::vector<std::wstring> GetFileList();

 private:
  friend struct GDALDatasetWrapperAccess;
  boost::shared_ptr<GDALDatasetWrapperImpl> impl;
};

}  // namespace gdallib
}  // namespace korlin

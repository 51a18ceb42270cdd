#pragma once
/// @file
/// The host's coverage-identifier interface over GDAL: datasets in a resource, coverages (the
/// dataset itself or each GDAL sub-dataset) in a dataset, display names and attribute URIs.
#include <string>
#include <vector>

#include "gdallib/export.h"
#include "host/raster.h"
#include "host/uri.h"

namespace korlin {
namespace gdallib {

/// The host's coverage identifier over GDAL. A stateless handle: create, copy and share it
/// freely; one object may serve any number of threads at once. Failures are raised as
/// ErrorException whose get_What() is one of the message constants below (or, for a proxy file
/// that cannot be read, the host's message naming the file). Every URI returned is a new value
/// that belongs to the caller.
class GDALLIB_API GridCoverageIdentifierGDAL : public korlin::raster::GridCoverageIdentifier {
 public:
  GridCoverageIdentifierGDAL();
  ~GridCoverageIdentifierGDAL() override;

  /// One attribute URI for each band of the default coverage that is not an alpha band:
  /// "tag:gdallib.korlin.org,2013:DatasetNode?ds=URI&node=:Layer_N" with the band number N.
  /// Raises as get_DefaultCoverage and GDALDatasetWrapper::Open do.
  std::vector<urilib::URI> get_Attributes(const urilib::URI& uri) const override;
  /// The identifier URIs of the coverages of a file, proxy file, S3 or identifier URI, in
  /// GDAL's order: one per GDAL sub-dataset, or the dataset itself when it has none. The
  /// configuration items of the input (an identifier URI's "config" items, AWS_NO_SIGN_REQUEST
  /// for "s3://...?public=true") travel on in each coverage's URI. Initialises the environment.
  /// Raises kNoGDALIdMessage for a URI of any other kind, kRefusedIdentifierMessage for a GDAL
  /// identifier that names no dataset from outside, kNotOpenedInGDALMessage when no driver
  /// opens it.
  std::vector<urilib::URI> get_Coverages(const urilib::URI& uri) const override;
  /// The first coverage of get_Coverages. Raises as get_Coverages, and kNoCoverageMessage when
  /// there is none.
  urilib::URI get_DefaultCoverage(const urilib::URI& uri) const override;
  /// The dataset (a whole file or S3 object) that holds the resource: zero or one URI. A file
  /// or S3 URI gives itself; an identifier URI the file URI of the file its GDAL identifier
  /// names: of the path in a sub-dataset name, or of a GDAL virtual path taken whole
  /// ("/vsicurl/http://127.0.0.1:8080/a.tif", "/vsis3/bucket/key": the colons of a URL split
  /// nothing), which the library opens again as GDAL would; a tag URI of another authority or
  /// specific part gives none. Opens nothing.
  /// Raises kUnrecognizedSchemeMessage for any other scheme.
  std::vector<urilib::URI> get_Datasets(const urilib::URI& uri) const override;
  /// Not supported: always raises kResolutionLevelsMessage.
  std::vector<urilib::URI> get_InternalResolutionLevels(const urilib::URI& uri) const override;
  /// Not supported: always raises kDeleteDatasetMessage, deletes nothing.
  void delete_Dataset(const urilib::URI& uri) const override;

  /// The GDAL identifier of an identifier URI (its "id" value: a path, or a sub-dataset name
  /// such as NETCDF:"/d/a.nc":sst). Raises kDisplayNameMessage for any other URI.
  virtual std::wstring get_DisplayName(const urilib::URI& uri) const;

  /// The colon-separated parts of the GDAL identifier of an identifier URI (double quotes
  /// group, empty parts dropped). Raises as get_DisplayName.
  std::vector<std::wstring> get_SubDatasetParts(const urilib::URI& uri) const;

  /// The identifier URI of a GDAL dataset name (a path, a GDAL virtual path such as
  /// "/vsizip//d/tiles.zip/a.tif", or a sub-dataset name), the URI get_Coverages gives for it:
  /// "tag:gdallib.korlin.org,2019:GDALIdentifier?id=NAME", with one "config" item for each of
  /// `configItems` ("KEY=VALUE", in order). Builds the URI only: opens and checks nothing. Its
  /// name and items are checked when it is opened, as for any identifier URI from outside
  /// (kRefusedIdentifierMessage for a name the library does not open from a URI; only the
  /// allowed configuration items are applied).
  static urilib::URI IdentifierURI(const std::wstring& gdalName,
                                   const std::vector<std::wstring>& configItems = {});
};

/// The query key of an attribute URI that holds its node (get_Attributes): "node".
GDALLIB_API extern const wchar_t* const kAttributeNodeKey;
/// How an attribute URI's node begins; the band number follows it: ":Layer_".
GDALLIB_API extern const wchar_t* const kAttributeNodePrefix;

// Messages raised by GridCoverageIdentifierGDAL.
/// A URI that is not a file, proxy file, S3 or identifier URI (or one that holds a NUL):
/// "Could not determine GDAL ID from given URI."
GDALLIB_API extern const char* const kNoGDALIdMessage;
/// No driver opens the input: "Given uri could not be opened in GDAL."
GDALLIB_API extern const char* const kNotOpenedInGDALMessage;
/// get_DefaultCoverage when get_Coverages gave none:
/// "The given uri holds no coverage that GDAL can open."
GDALLIB_API extern const char* const kNoCoverageMessage;
/// get_Datasets of a URI whose scheme is not file, tag or s3: "Unrecognized scheme."
GDALLIB_API extern const char* const kUnrecognizedSchemeMessage;
/// get_Coverages, get_DefaultCoverage, get_Attributes and GDALDatasetWrapper::Open of a URI whose
/// GDAL identifier names no dataset from outside (inline XML, /vsistdin/, /vsisubfile/,
/// /vsimem/, a connection string, ".." in a network path; see docs/hosting.md): "The GDAL
/// identifier of the given uri is not a dataset name the library opens from a URI (inline XML,
/// standard input, memory files, parts of other files or connection strings)."
GDALLIB_API extern const char* const kRefusedIdentifierMessage;
/// get_DisplayName or get_SubDatasetParts of a URI that is not an identifier URI:
/// "get_DisplayName expects a GDALIdentifier URI."
GDALLIB_API extern const char* const kDisplayNameMessage;
/// get_InternalResolutionLevels: "get_InternalResolutionLevels not implemented."
GDALLIB_API extern const char* const kResolutionLevelsMessage;
/// delete_Dataset: "delete_Dataset not implemented."
GDALLIB_API extern const char* const kDeleteDatasetMessage;

}  // namespace gdallib
}  // namespace korlin

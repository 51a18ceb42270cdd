#pragma once
/// @file
/// Host coordinate-referencing library: coordinate reference systems (CRSs) of the host's
/// catalogue, the factory that creates them from catalogue codes, the factory that translates
/// codes between authorities, and the finder that hands out both.
///
/// The catalogue's authority is "TOVA". It holds:
/// - every CRS that PROJ's database lists under the EPSG authority, with the catalogue code
///   "MORVANE/EPSG/<code>" (the EPSG code in plain decimal digits, as PROJ lists it, for example
///   "MORVANE/EPSG/26943"), PROJ's name for it and its WKT (WKT2:2019);
/// - the entry "MORVANE/Predefined/Coordinate Reference Systems/2D/Unknown" (kind Unknown, name
///   "Unknown", no EPSG code, no unit, empty WKT), the CRS of grids whose CRS is not known.
///
/// CRS objects are immutable and shared: creating the same code twice gives the same object.
/// Every class here may be used from any number of threads at once.
#include <map>
#include <string>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include "host/export.h"

namespace iso {
namespace referencing {
namespace crs {

/// What kind of CRS a catalogue entry is; Unknown only for the unknown-CRS entry.
enum class CRSKind { Projected, Geographic, Other, Unknown };

/// A CRS of the catalogue: immutable, shared (see CRSAuthorityFactory::createFromCode), usable
/// from any number of threads at once.
class HOST_API CoordinateReferenceSystem {
 public:
  /// A catalogue entry with these values (the factory makes them; a host does not need to).
  CoordinateReferenceSystem(const std::wstring& code, const std::wstring& name, CRSKind kind,
                            int epsgCode, const std::wstring& linearUnitName,
                            const std::wstring& wkt);
  virtual ~CoordinateReferenceSystem();

  /// The catalogue code ("MORVANE/EPSG/26943").
  const std::wstring& getCode() const { return code_; }
  /// PROJ's name for the CRS ("NAD83 / Ohio North"); "Unknown" for the unknown-CRS entry.
  const std::wstring& getName() const { return name_; }
  /// The kind of CRS.
  CRSKind getKind() const { return kind_; }
  /// The EPSG code, or 0 when the CRS has none.
  int getEPSGCode() const { return epsgCode_; }
  /// The unit of the first axis of a projected CRS as PROJ names it ("metre", "US survey foot");
  /// empty for other kinds.
  const std::wstring& getLinearUnitName() const { return linearUnitName_; }
  /// The CRS as WKT2:2019; empty for the unknown-CRS entry.
  const std::wstring& getWKT() const { return wkt_; }

 private:
  std::wstring code_;
  std::wstring name_;
  CRSKind kind_;
  int epsgCode_;
  std::wstring linearUnitName_;
  std::wstring wkt_;
};

/// Creates the CRSs of one authority from that authority's codes.
class HOST_API CRSAuthorityFactory {
 public:
  virtual ~CRSAuthorityFactory();
  /// The CRS for `code`, or null when the authority holds no such code (an empty code included).
  /// Never raises for an unknown code.
  virtual boost::shared_ptr<CoordinateReferenceSystem> createFromCode(const std::wstring& code) = 0;
};

}  // namespace crs
}  // namespace referencing
}  // namespace iso

namespace coordinateReferencing {

/// Hints for the finder; none are read at present, and null is the usual value.
typedef boost::shared_ptr<std::map<std::wstring, boost::any>> Hints;

/// Translates codes from one authority to another.
class HOST_API AuthorityTranslationFactory {
 public:
  virtual ~AuthorityTranslationFactory();
  /// Writes to `dstCode` the code of `dstAuth` that names the same CRS as `srcCode` of
  /// `srcAuth`, and returns true. Supported: "EPSG" to "TOVA" and "TOVA" to "EPSG" (authority
  /// names compared ignoring case). `flag` is set to whether the source code is deprecated by
  /// its authority. When there is no translation (unknown code, unsupported pair of
  /// authorities) `dstCode` is left empty, `flag` false, and the result is false.
  virtual bool translateCode(const std::wstring& srcAuth, const std::wstring& srcCode,
                             const std::wstring& dstAuth, std::wstring& dstCode, bool& flag) = 0;
};

/// Hands out the process-wide CRS factory and translation factory. Usable from any thread.
class HOST_API ReferencingFactoryFinder {
 public:
  ReferencingFactoryFinder() = delete;
  /// The CRS factory of `authority` ("TOVA", compared ignoring case), or null for an authority
  /// the host does not serve. The factory is shared and process-wide; asking again is cheap.
  static boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory> getCRSAuthorityFactory(
      const std::wstring& authority, const Hints& hints);
  /// The translation factory; shared and process-wide. Never null.
  static boost::shared_ptr<AuthorityTranslationFactory> getAuthorityTranslationFactory(
      const Hints& hints);
};

/// Catalogue names.
HOST_API extern const wchar_t* const kTovaAuthority;      ///< "TOVA"
HOST_API extern const wchar_t* const kTovaEpsgPrefix;     ///< "MORVANE/EPSG/"
HOST_API extern const wchar_t* const kTovaUnknownCRSCode;  ///< the unknown-CRS entry

}  // namespace coordinateReferencing

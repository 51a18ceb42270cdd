// CRS conversion: one EPSG code for the spatial reference, corrected by linear unit for State
// Plane zones, translated to the host's "TOVA" catalogue and created there.
#include "gdallib/gdalcrsutils.h"


#include <boost/lexical_cast.hpp>

#include "gdallib/environment.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/text.h"
#include "gdallib/spcsxref.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {

namespace {

const char* const kProjectedNode = "PROJCS";
const char* const kGeographicNode = "GEOGCS";
const char* const kEpsgAuthorityNarrow = "EPSG";
const char* const kMetersUnitName = "meters";
const wchar_t* const kTovaAuthorityName = L"TOVA";
const wchar_t* const kEpsgAuthorityWide = L"EPSG";
const wchar_t* const kDataDirectory = L"$MORVANE_HOME/etc";
// A code GDAL uses for "user-defined": never a CRS of the catalogue.
const int kUserDefinedCode = 32767;
// The least confidence (in percent) with which a PCI projection is matched to an EPSG CRS.
const int kPciMatchConfidence = 90;

}  // namespace

boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>
GDALCRSUtils::GetCoordinateReferenceSystem(const boost::shared_ptr<OGRSpatialReference>& srs) {
  typedef boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem> CRSPtr;
  if (!srs) return CRSPtr();

  srs->AutoIdentifyEPSG();
  int code = -1;

  const char* key = nullptr;
  if (srs->IsProjected())
    key = kProjectedNode;
  else if (srs->IsGeographic())
    key = kGeographicNode;
  if (key != nullptr) {
    const char* codeText = srs->GetAuthorityCode(key);
    const char* authority = srs->GetAuthorityName(key);
    if (codeText != nullptr && authority != nullptr &&
        EqualsNoCase(authority, kEpsgAuthorityNarrow))
      code = boost::lexical_cast<int>(codeText);
  }

  if (srs->IsProjected()) {
    if (code <= 0) return CRSPtr();
    const char* unitName = nullptr;
    srs->GetLinearUnits(&unitName);
    const std::string unit = unitName ? unitName : "";
    if (!EqualsNoCase(unit, kMetersUnitName)) {
      const std::string dataDirectory = txt::narrow(str_PathExpand(kDataDirectory));
      SPCSXRef table(dataDirectory.c_str());
      code = table.getCorrectEPSG(code, unit);
    }
  }

  if (code <= 0 || code == kUserDefinedCode) return CRSPtr();

  boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory> crsFactory =
      coordinateReferencing::ReferencingFactoryFinder::getCRSAuthorityFactory(
          kTovaAuthorityName, coordinateReferencing::Hints());
  const std::wstring codeText = boost::lexical_cast<std::wstring>(code);
  boost::shared_ptr<coordinateReferencing::AuthorityTranslationFactory> translation =
      coordinateReferencing::ReferencingFactoryFinder::getAuthorityTranslationFactory(
          coordinateReferencing::Hints());
  if (!crsFactory || !translation) return CRSPtr();

  std::wstring target;
  bool flag = false;
  translation->translateCode(kEpsgAuthorityWide, codeText, kTovaAuthorityName, target, flag);
  return crsFactory->createFromCode(target);
}

boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>
GDALCRSUtils::GetCoordinateReferenceSystemFromPCI(const std::wstring& pciProjection) {
  Environment::Initialize();
  boost::shared_ptr<OGRSpatialReference> srs(new OGRSpatialReference(nullptr),
                                             SpatialReferenceDeleter());
  const std::string text = txt::narrow(pciProjection);
  srs->importFromPCI(text.c_str(), nullptr, nullptr);
  // GDAL builds a State Plane zone (and a UTM zone on some datum codes) from a PCI string
  // without the zone's EPSG code: setting the PCI string's linear unit drops it, and GDAL's
  // EPSG identification does not recognise those projections. Such a CRS would never be
  // identified, so a projected CRS left without a code is replaced by GDAL's best EPSG match.
  if (srs->IsProjected() && srs->GetAuthorityCode(kProjectedNode) == nullptr) {
    boost::shared_ptr<OGRSpatialReference> match(srs->FindBestMatch(kPciMatchConfidence),
                                                 SpatialReferenceDeleter());
    if (match && match->IsProjected()) srs = match;
  }
  return GetCoordinateReferenceSystem(srs);
}

}  // namespace gdallib
}  // namespace korlin

#include "gdallib/gridcoverageidentifiergdal.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <cwchar>
#include <memory>
#include <sstream>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/coverageenumeration.h"
#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/parkeddataset.h"
#include "gdallib/internal/raise.h"
#include "host/common.h"
#include "host/error.h"

namespace korlin {
namespace gdallib {

// kNoGDALIdMessage, kNotOpenedInGDALMessage, kNoCoverageMessage and kRefusedIdentifierMessage
// are raised by the coverage enumeration, and defined there (coverageenumeration.cpp).
const char* const kUnrecognizedSchemeMessage = "Unrecognized scheme.";
const char* const kDisplayNameMessage = "get_DisplayName expects a GDALIdentifier URI.";
const char* const kResolutionLevelsMessage = "get_InternalResolutionLevels not implemented.";
const char* const kDeleteDatasetMessage = "delete_Dataset not implemented.";

const wchar_t* const kAttributeNodeKey = L"node";
const wchar_t* const kAttributeNodePrefix = L":Layer_";

namespace {

const char* const kSourceFile = "gdallib/gridcoverageidentifiergdal";
// These names go to Raise, so that an error names the public method that was called.
// EnumerateCoverages gets its name as an argument because it runs on behalf of more than one of
// them.
const char* const kGetCoverages = "korlin::gdallib::GridCoverageIdentifierGDAL::get_Coverages";
const char* const kGetDefaultCoverage =
    "korlin::gdallib::GridCoverageIdentifierGDAL::get_DefaultCoverage";
const char* const kGetDatasets = "korlin::gdallib::GridCoverageIdentifierGDAL::get_Datasets";
const char* const kGetAttributes = "korlin::gdallib::GridCoverageIdentifierGDAL::get_Attributes";
const char* const kGetDisplayName = "korlin::gdallib::GridCoverageIdentifierGDAL::get_DisplayName";
const char* const kGetInternalResolutionLevels =
    "korlin::gdallib::GridCoverageIdentifierGDAL::get_InternalResolutionLevels";
const char* const kDeleteDataset = "korlin::gdallib::GridCoverageIdentifierGDAL::delete_Dataset";

const wchar_t* const kAttributeDate = L",2013";
const wchar_t* const kDatasetNode = L"DatasetNode";
const wchar_t* const kDsKey = L"ds";
const wchar_t* const kVirtualPathPrefix = L"/vsi";

// Plain ASCII ranges keep the answer independent of the locale. The underscore is needed for
// prefixes such as GTIFF_DIR.
bool IsNamePrefixChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

// GDAL names the images of a multi-image file PREFIX:index:path, for instance the pages of a
// TIFF file "GTIFF_DIR:2:/data/a.tif". Gives the path (all that follows "PREFIX:index:", colons
// included, such as a drive letter) when `identifier` has that form.
bool PathOfIndexedSubDataset(const std::wstring& identifier, std::wstring& path) {
  // In "GTIFF_DIR:2:/data/a.tif" the first colon is at 9 and the second at 11, so the path starts
  // at 12. `path` is written only on success.
  const std::wstring::size_type first = identifier.find(L':');
  if (first == std::wstring::npos || first == 0) return false;
  for (std::wstring::size_type i = 0; i < first; ++i) {
    if (!IsNamePrefixChar(identifier[i])) return false;
  }
  // A drive path such as "C:\a.tif" stops here, as it has no second colon. An empty index ("X::a")
  // is refused too.
  const std::wstring::size_type second = identifier.find(L':', first + 1);
  if (second == std::wstring::npos || second == first + 1) return false;
  // Demanding digits keeps out names whose middle part is a path, such as NETCDF:"/d/a.nc":sst;
  // get_Datasets handles those by their parts.
  for (std::wstring::size_type i = first + 1; i < second; ++i) {
    if (identifier[i] < L'0' || identifier[i] > L'9') return false;
  }
  if (second + 1 >= identifier.size()) return false;
  path = identifier.substr(second + 1);
  return true;
}

// A GDAL virtual path ("/vsicurl/http://127.0.0.1:8080/a.tif", "/vsis3/bucket/key") names a file
// of its own: its colons (a URL's scheme and port) separate no sub-dataset parts.
bool IsVirtualPath(const std::wstring& identifier) {
  // compare() clamps the length to the text, so an identifier shorter than the prefix, even an
  // empty one, is simply unequal.
  return identifier.compare(0, std::wcslen(kVirtualPathPrefix), kVirtualPathPrefix) == 0;
}

}  // namespace

GridCoverageIdentifierGDAL::GridCoverageIdentifierGDAL() = default;
GridCoverageIdentifierGDAL::~GridCoverageIdentifierGDAL() { CloseParkedDatasetOf(this); }

std::vector<urilib::URI> GridCoverageIdentifierGDAL::get_Coverages(const urilib::URI& uri) const {
  EnumerationHandOff* handOff = EnumerationHandOff::OfThisThread();
  if (handOff == nullptr) {
    // The dataset of a file that is its own coverage waits on this thread for the open of that
    // coverage that follows (parkeddataset.h).
    CoverageEnumeration enumeration = EnumerateCoverages(uri, true, kGetCoverages);
    ParkEnumeratedDataset(enumeration, this);
    return std::move(enumeration.coverages);
  }
  // Within get_Attributes: the dataset is kept for its open.
  CoverageEnumeration enumeration = EnumerateCoverages(uri, true, handOff->Function());
  std::vector<urilib::URI> coverages = enumeration.coverages;
  handOff->Keep(std::move(enumeration));
  return coverages;
}

urilib::URI GridCoverageIdentifierGDAL::get_DefaultCoverage(const urilib::URI& uri) const {
  const std::vector<urilib::URI> coverages = get_Coverages(uri);
  if (coverages.empty()) {
    const EnumerationHandOff* handOff = EnumerationHandOff::OfThisThread();
    Raise(kSourceFile, handOff != nullptr ? handOff->Function() : kGetDefaultCoverage, __LINE__,
          kNoCoverageMessage);
  }
  return coverages.front();
}

std::vector<urilib::URI> GridCoverageIdentifierGDAL::get_Datasets(const urilib::URI& uri) const {
  std::vector<urilib::URI> result;
  const std::wstring scheme = uri.getScheme();
  if (scheme == kFileScheme) {
    result.push_back(uri);
  } else if (scheme == kTagScheme) {
    if (uri.getAuthority() != TagAuthority) return result;
    if (uri.getSpecificItemNonQueryPart() != kIdentifierSpecific) return result;
    const std::vector<std::wstring> parts = get_SubDatasetParts(uri);
    const std::wstring identifier = uri.getQueryItemValue(kIdKey);
    std::wstring path;
    // This test must precede the count of parts: a virtual path holding a URL with a port splits
    // into three at its colons, and the host would be taken for the file.
    if (IsVirtualPath(identifier)) {
      path = identifier;
    } else if (PathOfIndexedSubDataset(identifier, path)) {
      // path already set: the file of an image of a multi-image file
    } else if (parts.size() == 3) {
      // NETCDF:"/d/a.nc":sst gives NETCDF, /d/a.nc and sst; the quotes are already gone, so the
      // middle part is the bare path.
      path = parts[1];
    } else if (parts.size() == 4) {
      // An unquoted drive letter adds a part: HDF5:C:\d\a.h5:x gives HDF5, C, \d\a.h5 and x.
      // Joining the middle two restores C:\d\a.h5.
      path = parts[1] + L":" + parts[2];
    } else {
      // Any other count means the identifier is taken whole, as for a plain path (one part) or
      // "C:\a.tif" (two).
      path = identifier;
    }
    result.push_back(urilib::URI::fromFile(path));
  } else if (scheme == kS3Scheme) {
    result.push_back(uri);
  } else {
    Raise(kSourceFile, kGetDatasets, __LINE__, kUnrecognizedSchemeMessage);
  }
  return result;
}

std::vector<std::wstring> GridCoverageIdentifierGDAL::get_SubDatasetParts(
    const urilib::URI& uri) const {
  const std::string name = txt::DefaultWideToUTF8(get_DisplayName(uri));
  // Colons inside double quotes do not split, which keeps a quoted "C:\d\a.nc" in one piece.
  // Escapes are preserved so that backslashes in quoted Windows paths survive.
  StringList tokens(
      CSLTokenizeString2(name.c_str(), ":", CSLT_HONOURSTRINGS | CSLT_PRESERVEESCAPES));
  std::vector<std::wstring> result;
  const int count = CSLCount(tokens.get());
  for (int i = 0; i < count; ++i) result.push_back(txt::UTF8toDefaultWide(tokens.get()[i]));
  return result;
}

std::wstring GridCoverageIdentifierGDAL::get_DisplayName(const urilib::URI& uri) const {
  if (uri.getScheme() == kTagScheme && uri.getAuthority() == TagAuthority &&
      uri.getSpecificItemNonQueryPart() == kIdentifierSpecific) {
    return uri.getQueryItemValue(kIdKey);
  }
  Raise(kSourceFile, kGetDisplayName, __LINE__, kDisplayNameMessage);
}

std::vector<urilib::URI> GridCoverageIdentifierGDAL::get_Attributes(const urilib::URI& uri) const {
  std::vector<urilib::URI> result;
  GDALDatasetWrapper wrapper;
  {
    // The default coverage, opened as wrapper.Open(coverage) would open it, without opening
    // its dataset twice: when the coverage names the dataset get_Coverages just enumerated (the
    // library's own, also when a subclass answers get_DefaultCoverage through it), its own
    // enumeration would find that same dataset again, and the wrapper takes it.
    EnumerationHandOff handOff(kGetAttributes);
    const urilib::URI coverage = get_DefaultCoverage(uri);
    if (CoverageEnumeration* kept = handOff.KeptFor(ExtractIdentification(coverage))) {
      GDALDatasetWrapperAccess::OpenFirstCoverage(wrapper, coverage, *kept);
    } else {
      wrapper.Open(coverage);
    }
  }
  const std::wstring source = uri.toString();
  // For the band reads below.
  const SettingsInForce inForce = GDALDatasetWrapperAccess::SettingsScope(wrapper);
  const int count = wrapper.GetRasterCount();
  for (int b = 1; b <= count; ++b) {
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    if (band == nullptr || band->GetColorInterpretation() == GCI_AlphaBand) continue;
    std::wostringstream node;
    node << kAttributeNodePrefix << b;
    urilib::URI attribute =
        urilib::URI::fromTagParts(std::wstring(TagAuthority) + kAttributeDate, kDatasetNode);
    attribute.addQueryItem(kDsKey, source);
    attribute.addQueryItem(kAttributeNodeKey, node.str());
    result.push_back(attribute);
  }
  // Its dataset waits for the open of the coverage that follows (parkeddataset.h).
  GDALDatasetWrapperAccess::ParkDataset(wrapper, this);
  return result;
}

std::vector<urilib::URI> GridCoverageIdentifierGDAL::get_InternalResolutionLevels(
    const urilib::URI&) const {
  Raise(kSourceFile, kGetInternalResolutionLevels, __LINE__, kResolutionLevelsMessage);
}

void GridCoverageIdentifierGDAL::delete_Dataset(const urilib::URI&) const {
  Raise(kSourceFile, kDeleteDataset, __LINE__, kDeleteDatasetMessage);
}

urilib::URI GridCoverageIdentifierGDAL::IdentifierURI(
    const std::wstring& gdalName, const std::vector<std::wstring>& configItems) {
  // Uses the same builder as EnumerateCoverages, which keeps these URIs identical to those of
  // get_Coverages; a change of format belongs in BuildIdentifierURI.
  return BuildIdentifierURI(gdalName, configItems);
}

}  // namespace gdallib
}  // namespace korlin

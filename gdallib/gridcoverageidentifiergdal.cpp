#include "gdallib/gridcoverageidentifiergdal.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/coverageenumeration.h"
#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/originrule.h"
#include "gdallib/internal/raise.h"
#include "gdallib/internal/twostageopen.h"
#include "host/common.h"
#include "host/error.h"

namespace korlin {
namespace gdallib {

const char* const kNoGDALIdMessage = "Could not determine GDAL ID from given URI.";
const char* const kNotOpenedInGDALMessage = "Given uri could not be opened in GDAL.";
// get_Coverages found sub-dataset entries but none that names a sub-dataset: there is no first
// coverage to give.
const char* const kNoCoverageMessage = "The given uri holds no coverage that GDAL can open.";
const char* const kUnrecognizedSchemeMessage = "Unrecognized scheme.";
const char* const kRefusedIdentifierMessage =
    "The GDAL identifier of the given uri is not a dataset name the library opens from a URI "
    "(inline XML, standard input, memory files, parts of other files, connection strings, or "
    "netCDF over http without the host's leave).";
const char* const kDisplayNameMessage = "get_DisplayName expects a GDALIdentifier URI.";
const char* const kResolutionLevelsMessage = "get_InternalResolutionLevels not implemented.";
const char* const kDeleteDatasetMessage = "delete_Dataset not implemented.";

const wchar_t* const kAttributeNodeKey = L"node";
const wchar_t* const kAttributeNodePrefix = L":Layer_";

namespace {

const char* const kSourceFile = "gdallib/gridcoverageidentifiergdal";
const char* const kGetCoverages = "korlin::gdallib::GridCoverageIdentifierGDAL::get_Coverages";
const char* const kGetDefaultCoverage =
    "korlin::gdallib::GridCoverageIdentifierGDAL::get_DefaultCoverage";
const char* const kGetDatasets = "korlin::gdallib::GridCoverageIdentifierGDAL::get_Datasets";
const char* const kGetAttributes = "korlin::gdallib::GridCoverageIdentifierGDAL::get_Attributes";
const char* const kGetDisplayName = "korlin::gdallib::GridCoverageIdentifierGDAL::get_DisplayName";
const char* const kGetInternalResolutionLevels =
    "korlin::gdallib::GridCoverageIdentifierGDAL::get_InternalResolutionLevels";
const char* const kDeleteDataset = "korlin::gdallib::GridCoverageIdentifierGDAL::delete_Dataset";

const wchar_t* const kNameSuffix = L"_NAME";
const wchar_t* const kAttributeDate = L",2013";
const wchar_t* const kDatasetNode = L"DatasetNode";
const wchar_t* const kDsKey = L"ds";
const char* const kSubDatasetsDomain = "SUBDATASETS";
const wchar_t* const kVirtualPathPrefix = L"/vsi";

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsNamePrefixChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

// GDAL names the images of a multi-image file PREFIX:index:path, for instance the pages of a
// TIFF file "GTIFF_DIR:2:/data/a.tif". Gives the path (all that follows "PREFIX:index:", colons
// included, such as a drive letter) when `identifier` has that form.
bool PathOfIndexedSubDataset(const std::wstring& identifier, std::wstring& path) {
  const std::wstring::size_type first = identifier.find(L':');
  if (first == std::wstring::npos || first == 0) return false;
  for (std::wstring::size_type i = 0; i < first; ++i) {
    if (!IsNamePrefixChar(identifier[i])) return false;
  }
  const std::wstring::size_type second = identifier.find(L':', first + 1);
  if (second == std::wstring::npos || second == first + 1) return false;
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
  return identifier.compare(0, std::wcslen(kVirtualPathPrefix), kVirtualPathPrefix) == 0;
}

}  // namespace

GridCoverageIdentifierGDAL::GridCoverageIdentifierGDAL() = default;
GridCoverageIdentifierGDAL::~GridCoverageIdentifierGDAL() = default;

CoverageEnumeration EnumerateCoverages(const urilib::URI& uri, bool keepDataset,
                                       const char* function) {
  CoverageEnumeration result;
  result.function = function;
  Environment::Initialize();

  result.resolved = ResolveInput(urilib::URI(uri));
  const GDALIdentification& resolved = result.resolved;
  if (resolved.identifier.empty()) Raise(kSourceFile, function, __LINE__, kNoGDALIdMessage);

  if (!IsOpenableIdentifier(GDALIdentifierToUTF8(resolved.identifier))) {
    Raise(kSourceFile, function, __LINE__, kRefusedIdentifierMessage);
  }

  DatasetHandle dataset;
  DatasetSettings settings =
      OpenInTwoStages(resolved.identifier, resolved.configItems, dataset, nullptr);
  if (!dataset) Raise(kSourceFile, function, __LINE__, kNotOpenedInGDALMessage);

  {
    // GDAL loads some of a dataset lazily on the first metadata read (side files such as the
    // .aux.xml): the settings of the open are in force for it too.
    const SettingsInForce inForce(settings);
    char** subDatasets = dataset->GetMetadata(kSubDatasetsDomain);  // the dataset's own list
    const int count = CSLCount(subDatasets);
    if (count < 1) {
      result.coverages.push_back(BuildIdentifierURI(resolved.identifier, resolved.configItems));
    }
    for (int i = 0; i < count; ++i) {
      // Split at the first "=", as GDAL splits the item: a name may hold "=" (a URL's query).
      const std::wstring item = txt::widen(std::string(subDatasets[i]));
      const std::size_t separator = item.find(L'=');
      // A name the dataset lists is one of the names it holds: the origin rule in force
      // (originrule.h) leaves out one that leads outside what the dataset may read.
      const char* name = std::strchr(subDatasets[i], '=');
      if (separator != std::wstring::npos && EndsWith(item.substr(0, separator), kNameSuffix) &&
          name != nullptr && NameAllowedHere(name + 1)) {
        result.coverages.push_back(
            BuildIdentifierURI(item.substr(separator + 1), resolved.configItems));
      }
    }
  }
  if (keepDataset) {
    result.dataset = std::move(dataset);
    result.settings = std::move(settings);
  }
  return result;  // a dataset not kept is closed by its handle here
}

const urilib::URI& CoverageEnumeration::FirstCoverage() const {
  if (coverages.empty()) Raise(kSourceFile, function, __LINE__, kNoCoverageMessage);
  return coverages.front();
}

bool CoverageEnumeration::IsEnumeratedDataset(const GDALIdentification& coverage) const {
  return dataset && coverage.identifier == resolved.identifier &&
         coverage.configItems == resolved.configItems;
}

std::vector<urilib::URI> GridCoverageIdentifierGDAL::get_Coverages(const urilib::URI& uri) const {
  return EnumerateCoverages(uri, false, kGetCoverages).coverages;
}

urilib::URI GridCoverageIdentifierGDAL::get_DefaultCoverage(const urilib::URI& uri) const {
  const std::vector<urilib::URI> coverages = get_Coverages(uri);
  if (coverages.empty()) Raise(kSourceFile, kGetDefaultCoverage, __LINE__, kNoCoverageMessage);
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
    if (IsVirtualPath(identifier)) {
      path = identifier;
    } else if (PathOfIndexedSubDataset(identifier, path)) {
      // path already set: the file of an image of a multi-image file
    } else if (parts.size() == 3) {
      path = parts[1];
    } else if (parts.size() == 4) {
      path = parts[1] + L":" + parts[2];
    } else {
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
  if (typeid(*this) == typeid(GridCoverageIdentifierGDAL)) {
    // The default coverage, opened as wrapper.Open(coverage) would open it, without opening
    // its dataset twice: when the coverage names the dataset just enumerated, its own
    // enumeration would find that same dataset again, and the wrapper takes it.
    CoverageEnumeration enumeration = EnumerateCoverages(uri, true, kGetAttributes);
    const urilib::URI coverage = enumeration.FirstCoverage();
    if (enumeration.IsEnumeratedDataset(ExtractIdentification(coverage))) {
      GDALDatasetWrapperAccess::OpenFirstCoverage(wrapper, coverage, enumeration);
    } else {
      enumeration.dataset.reset();
      wrapper.Open(coverage);
    }
  } else {
    // A subclass may answer get_DefaultCoverage (or get_Coverages) its own way.
    wrapper.Open(get_DefaultCoverage(uri));
  }
  const std::wstring source = uri.toString();
  // For the band reads below.
  const SettingsInForce inForce(GDALDatasetWrapperAccess::Settings(wrapper));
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
  return BuildIdentifierURI(gdalName, configItems);
}

}  // namespace gdallib
}  // namespace korlin

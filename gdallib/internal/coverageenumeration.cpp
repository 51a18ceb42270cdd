#include "gdallib/internal/coverageenumeration.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <cstring>

#include "gdallib/environment.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/originrule.h"
#include "gdallib/internal/raise.h"
#include "host/common.h"

namespace korlin {
namespace gdallib {

const char* const kNoGDALIdMessage = "Could not determine GDAL ID from given URI.";
const char* const kNotOpenedInGDALMessage = "Given uri could not be opened in GDAL.";
// The enumeration found sub-dataset entries but none that names a sub-dataset: there is no first
// coverage to give.
const char* const kNoCoverageMessage = "The given uri holds no coverage that GDAL can open.";
const char* const kRefusedIdentifierMessage =
    "The GDAL identifier of the given uri is not a dataset name the library opens from a URI "
    "(inline XML, standard input, memory files, parts of other files, connection strings, or "
    "netCDF over http without the host's leave).";

namespace {

const char* const kSourceFile = "gdallib/internal/coverageenumeration";
const wchar_t* const kNameSuffix = L"_NAME";
const char* const kSubDatasetsDomain = "SUBDATASETS";

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The innermost hand-off of each thread.
thread_local EnumerationHandOff* innermostHandOff = nullptr;

}  // namespace

CoverageEnumeration EnumerateCoverages(const urilib::URI& uri, bool keepDataset,
                                       const char* function) {
  CoverageEnumeration result;
  result.function = function;
  Environment::Initialize();

  result.resolved = ResolveInput(urilib::URI(uri));
  const GDALIdentification& resolved = result.resolved;
  if (resolved.identifier.empty()) Raise(kSourceFile, function, __LINE__, kNoGDALIdMessage);

  const std::optional<OpenableName> name = OpenableName::Check(resolved.identifier);
  if (!name) Raise(kSourceFile, function, __LINE__, kRefusedIdentifierMessage);

  // The dataset a call before this one on the thread parked for the same name, when it is
  // still current (parkeddataset.h); else an open of its own.
  DatasetHandle dataset;
  DatasetSettings settings;
  std::optional<FileState> atOpen;
  if (!TakeParkedDataset(resolved, *name, dataset, settings, atOpen)) {
    atOpen = FileState::Of(resolved.identifier, true);
    settings = OpenInTwoStages(*name, resolved.configItems, dataset, nullptr);
  }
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
      const char* listed = std::strchr(subDatasets[i], '=');
      if (separator != std::wstring::npos && EndsWith(item.substr(0, separator), kNameSuffix) &&
          listed != nullptr && NameAllowedHere(listed + 1)) {
        result.coverages.push_back(
            BuildIdentifierURI(item.substr(separator + 1), resolved.configItems));
      }
    }
  }
  if (keepDataset) {
    result.dataset = std::move(dataset);
    result.settings = std::move(settings);
    result.atOpen = atOpen;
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

void ParkEnumeratedDataset(CoverageEnumeration& enumeration, const void* owner) {
  const bool ownCoverage =
      enumeration.coverages.size() == 1 &&
      enumeration.IsEnumeratedDataset(ExtractIdentification(enumeration.coverages.front()));
  DatasetHandle dataset = std::move(enumeration.dataset);
  if (!ownCoverage) return;  // closed here
  ParkDataset(enumeration.resolved, std::move(dataset), enumeration.settings, enumeration.atOpen,
              owner);
}

EnumerationHandOff::EnumerationHandOff(const char* function)
    : function_(function), outer_(innermostHandOff) {
  innermostHandOff = this;
}

EnumerationHandOff::~EnumerationHandOff() { innermostHandOff = outer_; }

EnumerationHandOff* EnumerationHandOff::OfThisThread() { return innermostHandOff; }

CoverageEnumeration* EnumerationHandOff::KeptFor(const GDALIdentification& coverage) {
  if (kept_ && kept_->IsEnumeratedDataset(coverage)) return &*kept_;
  kept_.reset();
  return nullptr;
}

}  // namespace gdallib
}  // namespace korlin

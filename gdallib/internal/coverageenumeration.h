#pragma once
// Coverage enumeration with the dataset it opened: get_Coverages's work, for the callers inside
// the library that go on to open the first coverage. When that coverage names the enumerated
// dataset itself (a file without sub-datasets, or a sub-dataset identifier), opening it again
// would open the same dataset with the same settings, so they take the enumeration's dataset
// instead. Nothing is kept beyond the caller's own call or wrapper.
//
// A unit of its own below both the coverage identifier and the wrapper: both call it, and it
// calls neither.
#include <optional>
#include <string>
#include <vector>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/parkeddataset.h"
#include "gdallib/internal/twostageopen.h"
#include "host/uri.h"

namespace korlin {
namespace gdallib {

struct CoverageEnumeration {
  GDALIdentification resolved;          // the input's GDAL identifier and configuration items
  std::vector<urilib::URI> coverages;   // get_Coverages's answer
  DatasetHandle dataset;                // the dataset opened to enumerate, when it was kept
  DatasetSettings settings;             // that dataset's settings (with its stage)
  std::optional<FileState> atOpen;      // its file as it was when it was opened, when local
  const char* function = nullptr;       // the library function called, which the errors name

  // The first coverage; raises get_DefaultCoverage's message, naming `function`, when there is
  // none.
  const urilib::URI& FirstCoverage() const;
  // Whether `coverage` (an identification extracted from a coverage URI) names the kept
  // dataset: the same identifier with the same configuration items, in the same order.
  bool IsEnumeratedDataset(const GDALIdentification& coverage) const;
};

// get_Coverages's steps and messages, exactly; the dataset is kept in the result when
// `keepDataset` is set and released before returning otherwise. The errors name `function`, the
// qualified name of the library function the host called (get_Coverages, get_Attributes,
// GDALDatasetWrapper::Open).
CoverageEnumeration EnumerateCoverages(const urilib::URI& uri, bool keepDataset,
                                       const char* function);

// Parks the enumeration's dataset on this thread for `owner` (parkeddataset.h) when it is kept
// and is its own one coverage (a file without sub-datasets), which the next open of the
// coverage would open again; else closes it.
void ParkEnumeratedDataset(CoverageEnumeration& enumeration, const void* owner);

// Hands the enumeration of one library call on to the open that follows it on the same thread.
// get_Attributes asks for the default coverage through the identifier's own (virtual)
// get_DefaultCoverage, which a host's subclass may answer its own way; while a hand-off lives,
// the library's get_Coverages keeps its enumeration (and dataset) here and names the hand-off's
// function in its errors, and get_Attributes then opens the coverage from it when the coverage
// names that dataset. Hand-offs nest; each belongs to the thread that made it.
class EnumerationHandOff {
 public:
  // `function`: the library function the host called, named in the errors raised meanwhile.
  explicit EnumerationHandOff(const char* function);
  ~EnumerationHandOff();
  EnumerationHandOff(const EnumerationHandOff&) = delete;
  EnumerationHandOff& operator=(const EnumerationHandOff&) = delete;

  // The innermost hand-off of this thread, or null.
  static EnumerationHandOff* OfThisThread();

  const char* Function() const { return function_; }
  // Keeps `enumeration`, releasing the one kept before.
  void Keep(CoverageEnumeration enumeration) { kept_ = std::move(enumeration); }
  // The enumeration kept, when it kept a dataset that `coverage` names (IsEnumeratedDataset);
  // else null, and whatever was kept is released.
  CoverageEnumeration* KeptFor(const GDALIdentification& coverage);

 private:
  const char* function_;
  std::optional<CoverageEnumeration> kept_;
  EnumerationHandOff* outer_;
};

}  // namespace gdallib
}  // namespace korlin

#pragma once
// The wrapper's private state, shared by the units that implement its members.
#include <gdal_priv.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/parkeddataset.h"
#include "host/uri.h"

class ErrorException;
class MifObject;

namespace korlin {
namespace gdallib {

struct GDALDatasetWrapperImpl {
  boost::shared_ptr<GDALDataset> dataset;  // the open dataset or null; its deleter closes it
  urilib::URI uri;                         // the URI of the last Open that succeeded
  bool threadSafe = true;                  // false once an Open needed a thread-unsafe driver
  // The dataset's GDAL settings, in force around each read of it (SettingsInForce); shared with
  // the lock handles, which put them in force for the host's reads.
  boost::shared_ptr<const DatasetSettings> settings = boost::make_shared<const DatasetSettings>();
  // What the dataset was opened as, and its file then (parkeddataset.h), for parking it.
  GDALIdentification identification;
  std::optional<FileState> atOpen;
};

struct CoverageEnumeration;

// The library's own ways into a wrapper.
struct GDALDatasetWrapperAccess {
  // Opens the first coverage of `enumeration` into `wrapper`, as Open does once it has
  // enumerated: the enumeration's own dataset when the coverage names it, else a two-stage open
  // of the coverage. `uri` is recorded as the URI of the open.
  static void OpenFirstCoverage(GDALDatasetWrapper& wrapper, const urilib::URI& uri,
                                CoverageEnumeration& enumeration);
  // The settings of the wrapper's dataset in force on this thread for the life of the value:
  // around every read the library makes of the dataset (its members and its bands). The
  // wrapper's dataset must stay open meanwhile.
  static SettingsInForce SettingsScope(const GDALDatasetWrapper& wrapper);
  // Parks the wrapper's dataset on this thread for `owner` (parkeddataset.h), leaving the
  // wrapper without one: for a wrapper of the library's own whose call ends.
  static void ParkDataset(GDALDatasetWrapper& wrapper, const void* owner);
};

// The host MIF object of one metadata domain of `items` (null allowed): one string field per
// KEY=VALUE item as GDALDatasetWrapper::GetMetadata describes, or, for a document domain
// (`document`), one field named "" holding the first item whole. Null when no item is usable.
// Raises through `error` when the host cannot build the object.
boost::shared_ptr<MifObject> MetadataDomainObject(char** items, bool document,
                                                  ErrorException& error);

// Source file named in the wrapper's errors.
extern const char* const kWrapperSourceFile;
// A member that reads the dataset was called on a wrapper that holds none: never opened, or
// its last Open failed.
extern const char* const kNoDatasetMessage;

}  // namespace gdallib
}  // namespace korlin

#pragma once
// One dataset parked on a thread between two library calls of a host's describe sequence.
//
// A host describes a file as get_Coverages, GDALDatasetWrapper::Open of its coverage and
// get_Attributes of it, each of which would open the same file with the same settings. Where a
// call ends with such a dataset open and nothing else needs it (get_Coverages's enumeration of a
// file that is its own one coverage, get_Attributes's wrapper), it parks the dataset on the
// calling thread instead of closing it, and the next enumeration of the same name on that thread
// takes it instead of opening the file again. The dataset is moved, never shared: one owner at a
// time, on the thread that opened it (GDAL datasets are not thread-safe).
//
// Taken only when the name, the configuration items and the settings the open would decide now
// are the same, and the file is still the one opened: its device, inode, size, modification and
// change times, and those of its folder (a side file such as the .aux.xml that appeared or went
// changes the folder), all as they were just before the dataset was opened. Only a plain local
// regular file is parked (not a network object, an archive member, a sub-dataset name or
// anything of GDAL's virtual file systems): what it reads is what those checks see. Only a
// dataset of the first stage is parked (a thread-safe driver's, whose close takes no lock), so
// closing a parked dataset never waits for the global open lock. The file
// system stamps times from a clock that moves in ticks of some milliseconds, so a file changed
// within the tick of the open could keep its times; a file or folder whose times are less than
// kSettledTimeMs old at the open is therefore never parked (any change after the open then
// stamps a later time).
//
// Never held open longer than the sequence that parked it. A parked dataset is closed, at the
// latest, by the first of:
//   - the thread's next enumeration (get_Coverages, get_DefaultCoverage, get_Attributes,
//     GDALDatasetWrapper::Open), which takes it or closes it before it opens anything;
//   - the next park on the thread (one dataset at most per thread);
//   - the destruction, on that thread, of a GDALDatasetWrapper (the end of a describe) or of
//     the identifier that parked it;
//   - the end of the thread.
// After a host's describe sequence, once its wrapper is gone, no file of it is left open.
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/twostageopen.h"

namespace korlin {
namespace gdallib {

// How old the times of a file and its folder must be for a dataset of it to be parked: well
// past the file system's timestamp tick (4 to 10 ms on Linux).
constexpr long kSettledTimeMs = 50;

// What a plain local regular file and its folder are: taken before a dataset of the file is
// opened, compared before a parked dataset is taken.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};              // of the file
  timespec folderModified{}, folderChanged{};  // of its folder

  // The state of the file a GDAL identifier names, when the identifier is an absolute path of a
  // regular file outside GDAL's virtual file systems; else nothing (never parked). With
  // `settledOnly`, also nothing when a time of the file or its folder is less than kSettledTimeMs
  // old: what the open takes before it opens.
  static std::optional<FileState> Of(const std::wstring& identifier, bool settledOnly);
  bool operator==(const FileState& other) const;
};

// Parks `dataset`, opened for `identification` with `settings` while its file was `atOpen`, on
// this thread for `owner` (the identifier whose call parks it; only compared, never followed).
// Whatever was parked before on this thread is closed first; `dataset` is closed at once when it
// is not eligible (no state at the open, or the file changed since).
void ParkDataset(const GDALIdentification& identification, DatasetHandle dataset,
                 const DatasetSettings& settings, const std::optional<FileState>& atOpen,
                 const void* owner);

// Takes this thread's parked dataset when it was parked for `identification` (`name` is its
// identifier, checked) and is still current: moved into `dataset`, its settings into `settings`,
// its file's state into `atOpen`. Else false, and whatever was parked is closed.
bool TakeParkedDataset(const GDALIdentification& identification, const OpenableName& name,
                       DatasetHandle& dataset, DatasetSettings& settings,
                       std::optional<FileState>& atOpen);

// Closes this thread's parked dataset, if any.
void CloseParkedDataset();
// Closes this thread's parked dataset when `owner` parked it.
void CloseParkedDatasetOf(const void* owner);

}  // namespace gdallib
}  // namespace korlin

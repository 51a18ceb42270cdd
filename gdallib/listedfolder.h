#pragma once
/// @file
/// The names of a local folder that a host has just listed, for the opens of one thread.
///
/// GDAL looks for the side files of a local file (".aux.xml", ".ovr", ".msk", world files and
/// some thirty satellite-metadata names) one name at a time: dozens of look-ups for every file
/// opened. A folder small enough for the library's bounded listing is listed by GDAL instead; a
/// larger one is probed name by name. A host that has just listed a folder (a scan) already
/// knows its names, and puts them in force on the thread that opens the folder's files with a
/// ListedFolder. GDAL's side-file rules then run on that list as they would on GDAL's own
/// listing: a name that is not in the list is not a side file, also when it was made after the
/// listing.
///
/// GDAL 3.6's GeoTIFF driver takes a sibling list from its open only when the list holds no
/// other name than the file's own (with a longer one it lists the folder again itself, bounded
/// by GDAL_READDIR_LIMIT_ON_OPEN, and probes name by name past the bound). So the names are used
/// for a folder whose every entry is named as a GeoTIFF (".tif", ".tiff", in any case): no side
/// file of any of GDAL's drivers is named so, so no entry can be a side file of another, and
/// GDAL is told that the file's own name is the only one beside it, which is exactly what its
/// rules would find in the whole list. Everything else is opened as without the names: a folder
/// holding any other entry (a side file, a sub-folder, an archive), a file whose name the list
/// does not hold, a path of a GDAL virtual file system or with a sub-dataset prefix, a path
/// whose folder is named otherwise than `folder` (compared as text). Every other setting of an
/// open, and the origin rule, stay as they are.
#include <string>
#include <vector>

#include "gdallib/export.h"

namespace korlin {
namespace gdallib {

/// While it lives, opens on the thread that made it of files directly in `folder` take their
/// side files from `names` (see above). Made and destroyed on the same thread; in force on no
/// other thread, and never after it is destroyed. Scopes of several folders may be in force at
/// once, in any order of destruction; of two for one folder, the newer applies.
class GDALLIB_API ListedFolder {
 public:
  /// `folder`: the folder as the opened paths name it ("/data/tiles", a trailing "/" is
  /// ignored); `names`: every entry directly in it (files, sub-folders and anything else), as
  /// names without a path, in any order.
  ListedFolder(const std::string& folder, const std::vector<std::string>& names);
  ~ListedFolder();
  ListedFolder(const ListedFolder&) = delete;
  ListedFolder& operator=(const ListedFolder&) = delete;

  /// Whether the names tell GDAL anything: every entry is named as a GeoTIFF (see above).
  bool Used() const { return used_; }

 private:
  friend struct ListedFolderAccess;  // the library's opens
  std::string folder_;               // without a trailing "/" (but "/" itself)
  std::vector<std::string> names_;   // sorted; empty unless used_
  bool used_ = false;
};

}  // namespace gdallib
}  // namespace korlin

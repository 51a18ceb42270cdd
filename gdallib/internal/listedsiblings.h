#pragma once
// The sibling list an open hands GDAL (GDALOpenEx's last argument) from the listed folders in
// force on the opening thread (gdallib/listedfolder.h).
#include <cpl_string.h>

#include <string>

namespace korlin {
namespace gdallib {

struct ListedFolderAccess {
  // The list for an open of `path` (UTF-8): the file's own name alone, where a listed folder in
  // force on this thread is the path's folder and tells GDAL that no other name beside it can
  // be a side file of it; else an empty list, and GDAL looks for side files itself.
  static CPLStringList SiblingsFor(const std::string& path);
};

}  // namespace gdallib
}  // namespace korlin

/*
 * Judges a path by its text first, and asks the file system for the folder's size only when the
 * text passes as plain local.
 */
#include "gdallib/internal/folderlisting.h"

#include <sys/stat.h>

namespace korlin {
namespace gdallib {
bool IsPlainLocalPath(const std::string& path) {
  if (path.empty() || path.compare(0, 4, "/vsi") == 0) return false;
  const std::string::size_type colon = path.find(':');
  // With no "/" at all any colon marks a prefix, as npos exceeds every position; "/data/a:b.tif"
  // passes (7 > 0).
  return colon == std::string::npos || colon > path.find('/');
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool InSmallLocalFolder(const std::string& path) {
  if (!IsPlainLocalPath(path)) return false;
  struct stat folder;
  if (::stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
  return folder.st_size <= kSmallFolderBytes;
}

}  // namespace gdallib
}  // namespace korlin

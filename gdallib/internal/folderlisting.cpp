#include "gdallib/internal/folderlisting.h"

#include <sys/stat.h>

namespace korlin {
namespace gdallib {
namespace {

// A folder's size in bytes is what its file system keeps of its entries: on ext4 one block
// holds about a hundred names; tmpfs and btrfs count bytes of names, to a similar number.
// GDAL's bounded listing catches a folder of more names than that. Folders never shrink on
// ext4, so a folder that once held many files keeps being probed by name, which is only slower.
constexpr off_t kSmallFolderBytes = 4096;

}  // namespace

bool IsPlainLocalPath(const std::string& path) {
  if (path.empty() || path.compare(0, 4, "/vsi") == 0) return false;
  const std::string::size_type colon = path.find(':');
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

/*
 * Keeps a per-thread stack of folder listings: construction pushes one, destruction removes it,
 * and SiblingsFor searches from the newest to answer an open with the file's own name or nothing.
 */
#include "gdallib/listedfolder.h"

#include <algorithm>
#include <string_view>

#include "gdallib/internal/folderlisting.h"
#include "gdallib/internal/geotifffolders.h"
#include "gdallib/internal/listedsiblings.h"
#include "gdallib/internal/text.h"

namespace korlin {
namespace gdallib {
namespace {

// The listed folders in force on this thread, oldest first.
thread_local std::vector<const ListedFolder*> inForce;

}  // namespace

ListedFolder::ListedFolder(const std::string& folder, const std::vector<std::string>& names)
    : folder_(folder) {
  if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  // The empty check is needed because all_of is true for an empty list.
  used_ = !folder_.empty() && !names.empty() &&
          std::all_of(names.begin(), names.end(), NamedAsGeoTIFF);
  if (used_) {
    names_ = names;
    std::sort(names_.begin(), names_.end());
  }
  // Pushed even when unused, so that it still hides an older listing of the same folder.
  inForce.push_back(this);
}

ListedFolder::~ListedFolder() {
  const auto it = std::find(inForce.rbegin(), inForce.rend(), this);
  // A reverse iterator's base is one element further on, hence the step before converting.
  if (it != inForce.rend()) inForce.erase(std::next(it).base());
}

CPLStringList ListedFolderAccess::SiblingsFor(const std::string& path) {
  CPLStringList siblings;
  if (inForce.empty() || !IsPlainLocalPath(path)) return siblings;
  const std::string folder = FolderOf(path);
  for (auto it = inForce.rbegin(); it != inForce.rend(); ++it) {
    const ListedFolder& listed = **it;
    if (listed.folder_ != folder) continue;
    const std::string name = path.substr(path.rfind('/') + 1);
    // Relies on the constructor's sort; a name not found leaves the list empty.
    if (listed.used_ && std::binary_search(listed.names_.begin(), listed.names_.end(), name)) {
      siblings.AddString(name.c_str());
    }
    break;  // the newest listing of the folder decides
  }
  return siblings;
}

}  // namespace gdallib
}  // namespace korlin

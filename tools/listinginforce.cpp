/*
 * Keeps one folder's names in force through a scope object, and swaps it as inputs move between
 * folders. Both For overloads end in Use, which sets a new scope, in Drop, which leaves none, or
 * in no change because the folder is already in force.
 */
#include "listinginforce.h"

#include "describetask.h"

namespace gdallibinfo {

void ListingInForce::For(const Item& item) {
  const Folder* folder = item.folder.get();
  if (folder == nullptr || !folder->listed || item.index < 0) return Drop();
  if (folder_ == folder->gdalDir) return;
  if (folder->others.empty()) {
    Use(folder->gdalDir, folder->names);
  } else {
    Use(folder->gdalDir, Names(*folder));
  }
}

void ListingInForce::For(const Request& request) {
  if (!request.listedNames.empty()) return Use(request.listedFolder, request.listedNames);
  if (request.listedFolder.empty() || request.listedFolder != folder_) Drop();
}

std::vector<std::string> ListingInForce::Names(const Folder& folder) {
  std::vector<std::string> names = folder.names;
  names.insert(names.end(), folder.others.begin(), folder.others.end());
  return names;
}

void ListingInForce::Use(const std::string& folder, const std::vector<std::string>& names) {
  // Without this, the assignment below would construct the new scope before destroying the old
  // one.
  Drop();
  scope_ = std::make_unique<korlin::gdallib::ListedFolder>(folder, names);
  folder_ = folder;
}

void ListingInForce::Drop() {
  scope_.reset();
  folder_.clear();
}

}  // namespace gdallibinfo

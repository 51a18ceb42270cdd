#pragma once
// The names of the local folder being described, in force on one describing thread
// (gdallib/listedfolder.h): a scan has listed the folder already, so GDAL asks the file system
// nothing about side files the listing rules out. One per describing thread (a channel of the
// run, a worker's channel thread); inputs come folder by folder, so it holds one folder's names
// at a time and makes them again only when the folder changes.
#include <memory>
#include <string>
#include <vector>

#include "gdallib/listedfolder.h"
#include "inputs.h"

namespace gdallibinfo {

struct Request;

class ListingInForce {
 public:
  // For the describe of `item` in this process: its folder's names when it is a file of a
  // local folder of a scan, else none.
  void For(const Item& item);
  // For the describe of `request` in a worker process: the names it carries, or the ones in
  // force when it names their folder and carries none (its channel sent them before), else none.
  void For(const Request& request);

  // The names of `folder` and `others` (a folder's entries in two parts), for a worker.
  static std::vector<std::string> Names(const Folder& folder);

 private:
  void Use(const std::string& folder, const std::vector<std::string>& names);
  void Drop();

  std::string folder_;  // whose names are in force, or empty
  std::unique_ptr<korlin::gdallib::ListedFolder> scope_;
};

}  // namespace gdallibinfo

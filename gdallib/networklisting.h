#pragma once
/// @file
/// Listings of folders on GDAL's network file systems (an S3 prefix) that a host already holds.
///
/// GDAL looks for the side files of a dataset (".aux.xml", ".msk", ".ovr", world files and
/// some thirty satellite-metadata names) one name at a time; on S3 every name it tries is a
/// request. When the names of an object's folder are known, the library tells GDAL that only
/// the object and its side-file candidates exist there (the names of the folder that begin
/// with the object's name up to its last dot, such as "a.tif.aux.xml", "a.tif.msk", "a.tfw"
/// for "a.tif"), so a describe asks for nothing else. A host that has listed a prefix (a
/// scan of a bucket) registers the listing; for an object of no registered folder the library
/// lists the candidates itself with one request (on S3, of the object's name prefix, unsigned
/// or signed with the host's keys; on GCS, Azure and OSS, of a small folder, through GDAL's own
/// listing). Local files are never affected.
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "gdallib/export.h"

namespace korlin {
namespace gdallib {

/// Registers the names of the objects directly in `folder`, a GDAL network folder ending in
/// "/" such as "/vsis3/bucket/prefix/" (its sub-folders' objects belong to their own folders).
/// While the returned token (or a copy) lives, opens of objects of that folder take their
/// side-file candidates from `names` and make no request to look for them; a folder
/// registered twice uses its newest live listing. Gives a null token for a folder that is not
/// on a network file system. Safe from any thread.
GDALLIB_API boost::shared_ptr<void> RegisterNetworkListing(const std::string& folder,
                                                          std::vector<std::string> names);

}  // namespace gdallib
}  // namespace korlin

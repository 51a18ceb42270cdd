#pragma once
// The library's side of network listings: what GDAL is told about the folder of a network
// object, so that it asks only for the object and its side-file candidates.
#include <string>
#include <vector>

namespace korlin {
namespace gdallib {

// The configuration key that holds the names GDAL's network file systems may ask for.
extern const char* const kAllowedNamesKey;

// The side-file candidates of network object `objectPath` ("/vsis3/bucket/dir/a.tif"): the names
// of its folder that begin with its name up to its last dot, the object's own name first (also
// when it is not listed). Taken from a registered listing of the folder; else, for an S3 object
// read with unsigned requests (`unsignedRequests`), from one listing request of exactly that
// name prefix, kept (also when it failed) for later calls of the process. False when the
// candidates are not known: not a network object, a signed S3 object or another network file
// system with no registered listing, a listing request that failed or gave more than one page.
bool SideFileCandidates(const std::string& objectPath, bool unsignedRequests,
                        std::vector<std::string>& names);

// The value of kAllowedNamesKey that lets GDAL see exactly `names` (and, for a name holding one
// of the option's separators, any name that ends like it), or empty text when a name cannot be
// told to GDAL at all (it holds '?' or ends in a separator).
std::string AllowedNamesValue(const std::vector<std::string>& names);

}  // namespace gdallib
}  // namespace korlin

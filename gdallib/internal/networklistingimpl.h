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
// when it is not listed). Taken from a registered listing of the folder; else, for an S3 object,
// from one listing request of exactly that name prefix, made unsigned (`unsignedRequests`) or
// signed with the access key GDAL takes first (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and
// AWS_SESSION_TOKEN as options or environment variables). The outcome is kept for later calls
// of the process by the object, its bucket's address and the credentials (by a keyed digest,
// never the secret itself), also when it failed. Credentials refused the listing (HTTP 403) are
// not asked again for any object of that bucket; their candidates are the object's usual side
// files (NAME.aux.xml, NAME.msk, NAME.ovr and its world file), each of which GDAL then asks for.
// An object of /vsigs/, /vsiaz/, /vsiadls/ or /vsioss/ takes them from GDAL's own listing of its
// folder (VSIOpenDir, signed by GDAL), one page of fewer than 64 entries, kept by the folder
// and a keyed digest of the options GDAL signs that file system's requests with. False when the
// candidates are not known: not a network object, another network file system with no
// registered listing, an S3 read with credentials the library cannot sign with as GDAL would
// (a profile, a role, the instance-metadata service) or a requester-pays read, a listing that
// failed or gave more than one page (or a folder of 64 entries or more).
bool SideFileCandidates(const std::string& objectPath, bool unsignedRequests,
                        std::vector<std::string>& names);

// The value of kAllowedNamesKey that lets GDAL see exactly `names` (and, for a name holding one
// of the option's separators, any name that ends like it), or empty text when a name cannot be
// told to GDAL at all (it holds '?' or ends in a separator).
std::string AllowedNamesValue(const std::vector<std::string>& names);

}  // namespace gdallib
}  // namespace korlin

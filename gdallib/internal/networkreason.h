#pragma once
// Why a network object cannot be read, said before GDAL's open turns it into "does not exist".
//
// GDAL 3.6 keeps what its first look at a network object learns: a look that timed out, was
// refused or cut off is kept as "no such object", and the open that follows reports "`NAME'
// does not exist in the file system, and is not recognized as a supported dataset name."
// Only a look made with VSI_STAT_SET_ERROR_FLAG records the reason (the HTTP status, curl's
// "Operation too slow ..."), so the library makes the open's first look itself, that way.
#include <string>

namespace korlin {
namespace gdallib {

// The messages (CPLError, CE_Failure) of an object that cannot be read: a request that timed
// out or stalled, and any other reason GDAL gave; each takes the object's path and GDAL's text.
extern const char* const kNetworkTimeoutMessage;
extern const char* const kNetworkFailureMessage;

// Looks at network object `path` (as the open's first look would, under the settings in
// force). True when it can be read, or when GDAL gave no reason why not (a plain missing
// object: the open reports that as GDAL does). Else reports GDAL's reason as an error, naming
// a time-out or stall as such, and gives false: the open has nothing to read.
bool NetworkObjectReadableOrReported(const std::string& path);

}  // namespace gdallib
}  // namespace korlin

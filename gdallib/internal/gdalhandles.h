#pragma once
// Owners of the GDAL objects the library's units are handed: each releases its object the way
// GDAL requires, once, however the scope is left.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>

#include <memory>

namespace korlin {
namespace gdallib {

// A NULL-terminated list of C strings the caller owns (GetFileList, GetMetadataDomainList,
// CSLTokenizeString2, ...): released with CSLDestroy.
struct StringListDeleter {
  void operator()(char** list) const { CSLDestroy(list); }
};
using StringList = std::unique_ptr<char*, StringListDeleter>;

// A text GDAL allocated for the caller (exportToWkt, VSIGetSignedURL, ...): released with CPLFree.
struct CPLTextDeleter {
  void operator()(char* text) const { CPLFree(text); }
};
using CPLText = std::unique_ptr<char, CPLTextDeleter>;

// Keeps GDAL's messages from the caller's error handler while it lives, for GDAL calls whose
// failure the library answers itself; then clears the thread's last error.
struct QuietErrors {
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() {
    CPLPopErrorHandler();
    CPLErrorReset();
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
};

// A spatial reference the library made (new OGRSpatialReference, FindBestMatch): for the
// shared pointers that carry it to the CRS conversion.
struct SpatialReferenceDeleter {
  void operator()(OGRSpatialReference* srs) const { delete srs; }
};

}  // namespace gdallib
}  // namespace korlin

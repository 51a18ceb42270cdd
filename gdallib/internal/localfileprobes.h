#pragma once
// Quiet probes of local files without the C library's lock of open files.
//
// With no folder listing on open (the library's default), GDAL looks for the side files of a
// dataset by opening each candidate name: a GeoTIFF's open and file list try a dozen names that
// do not exist (.aux and .AUX twice over, among others). GDAL's local file system opens files
// with fopen, and fopen links every FILE into one process-wide list under one lock, even for a
// name that then fails to open. Threads that open datasets at once queue there: on eight
// threads it was half of the time the library's describes spent waiting.
//
// InstallLocalFileProbes puts a file system handler in front of GDAL's own one for local paths
// (the default handler: every name without a /vsi prefix). A quiet read-only open (one that
// reports no error) of a name that does not exist ends after a stat(2), which takes no lock;
// every other call, and every open of a name that exists, goes to GDAL's handler unchanged.
// GDAL's answers stay the same: a missing name gives no handle and errno ENOENT either way.

namespace korlin {
namespace gdallib {

// Installs the handler once per process (later calls do nothing); Environment::Initialize calls
// it. GDAL calls that start after it use it; GDAL's own handler stays alive behind it, so a
// call already under way on another thread finishes as it began.
void InstallLocalFileProbes();

}  // namespace gdallib
}  // namespace korlin

#pragma once
// Large local folders that hold nothing but GeoTIFFs, found out by the library's own listing.
//
// In a folder too large for the bounded listing (folderlisting.h) GDAL looks for a file's side
// files name by name: some fifty look-ups of names that do not exist for every GeoTIFF opened,
// most of an open's cost beside its own reads. In a folder whose every entry is named as a
// GeoTIFF (".tif", ".tiff", in any case) no entry can be a side file of another (no side file of
// any of GDAL's drivers is named so; a hidden entry, ".name", is a side file of a hidden raster
// only, and is left aside for one whose name does not start with "."), and GDAL's GeoTIFF driver
// takes a sibling list that holds only the file's own name as the whole folder (listedfolder.h says why a longer one does not
// serve). So the open hands GDAL that list, and the look-ups ask the file system nothing.
//
// Which folders qualify is learnt per thread (no lock): the folder is listed once, after enough
// opens in it that the listing costs no more than the look-ups it spares, which a host opening
// one file of a folder of a million never pays; the listing stops at the first entry named
// otherwise. The answer holds while the folder is the one listed: its device, inode,
// modification and change times as they were (an entry made, removed or renamed changes them),
// and a folder changed less than kSettledFolderMs before is not listed (a change within the
// file system's timestamp tick could keep its times). A thread remembers at most
// kRememberedFolders folders.
#include <string>

namespace korlin {
namespace gdallib {

// How old the times of a folder must be for its listing to be trusted.
constexpr long kSettledFolderMs = 50;
// How many folders a thread keeps answers of (then it starts again).
constexpr std::size_t kRememberedFolders = 64;

// Whether `path` (UTF-8), a plain local path named as a GeoTIFF in a folder larger than the
// bounded listing's, lies in a folder known, now, to hold only entries named as GeoTIFFs. Asks
// the file system for the folder's state on each call (one stat) and lists the folder at most
// once per state, as above; false whenever anything cannot be read.
bool InFolderOfGeoTIFFsOnly(const std::string& path);

// Whether `name` (no path) is named as a GeoTIFF: ".tif" or ".tiff", in any case.
bool NamedAsGeoTIFF(const std::string& name);

}  // namespace gdallib
}  // namespace korlin

#pragma once
// Whether GDAL may list the folder of a local file on each open. Listed, the folder's names
// tell GDAL which side files exist (.aux.xml, .ovr, .msk, world files, the metadata files of
// satellite products) without a look-up of each of dozens of candidate names, each of which
// takes GDAL's file-system lock; but a listing costs in proportion to the folder. A folder
// whose entries fit in one block of its file system (on ext4 a hundred names or so) is listed;
// a larger one is not, so the cost of a file does not grow with its folder.
#include <sys/types.h>

#include <string>

namespace korlin {
namespace gdallib {

// The most names GDAL reads from a listed folder (GDAL_READDIR_LIMIT_ON_OPEN): past it GDAL
// drops the listing and looks each candidate up by name. GDAL looks names up in the list one
// by one, so a long list costs more than the look-ups it saves.
constexpr int kMaxListedEntries = 64;

// A folder's size in bytes is what its file system keeps of its entries: on ext4 one block
// holds about a hundred names; tmpfs and btrfs count bytes of names, to a similar number.
// GDAL's bounded listing catches a folder of more names than that. Folders never shrink on
// ext4, so a folder that once held many files keeps being probed by name, which is only slower.
constexpr off_t kSmallFolderBytes = 4096;

// Whether GDAL would take `path` as a file of the local file system itself: no virtual file
// system ("/vsi..."), no sub-dataset or connection prefix ("WORD:" before the first "/").
bool IsPlainLocalPath(const std::string& path);

// The folder of `path` as GDAL forms it: all before the last "/", "/" for a file in the root,
// "." for a bare name.
std::string FolderOf(const std::string& path);

// Whether `path` is a plain local path (no GDAL virtual file system, no sub-dataset or
// connection prefix) whose folder is small as above. Asks the file system once (the folder's
// size); false when the folder cannot be read.
bool InSmallLocalFolder(const std::string& path);

}  // namespace gdallib
}  // namespace korlin

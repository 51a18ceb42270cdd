#pragma once
// file:checksum of an asset: the SHA-256 of its bytes as a multihash in hex.
#include <string>

namespace gdallibinfo {

// A file as its checksum read it.
struct ChecksummedFile {
  // "1220" (the code and length of SHA-256 in multihash), then the digest's 64 hex digits.
  std::string multihash;
  unsigned long long size = 0;  // the bytes hashed: the file's size as it was opened
  long long mtime = 0;          // its modification time then, in seconds since 1970
};

// The SHA-256 of the file GDAL names `gdalName`, read once: a file on the local disk with
// plain reads, any other name through GDAL's virtual file system (so /vsis3/ and archive
// members too); its size and time from the same open (the open file's stat), or from GDAL's
// stat of the name. False when the file cannot be read, gives another number of bytes than
// that size, or is on the local disk but no regular file (a FIFO, a device).
bool FileChecksum(const std::string& gdalName, ChecksummedFile& file);

}  // namespace gdallibinfo

#pragma once
// file:checksum of an asset: the SHA-256 of its bytes as a multihash in hex.
#include <string>

namespace gdallibinfo {

// The multihash of the SHA-256 of the file GDAL names `gdalName` ("1220", the code and length
// of SHA-256 in multihash, then its 64 hex digits), read once: a file on the local disk with
// plain reads, any other name through GDAL's virtual file system (so /vsis3/ and archive
// members too). `size` is set to the file's size as it was opened (the open file's stat, or
// GDAL's stat of the name): the checksum is of that many bytes. False when the file cannot be
// read, gives another number of bytes, or is on the local disk but no regular file (a FIFO, a
// device).
bool FileChecksum(const std::string& gdalName, std::string& multihash, unsigned long long& size);

}  // namespace gdallibinfo

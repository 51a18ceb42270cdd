#pragma once
// file:checksum of an asset: the SHA-256 of its bytes as a multihash in hex.
#include <string>

namespace gdallibinfo {

// The multihash of the SHA-256 of the file GDAL names `gdalName` ("1220", the code and length
// of SHA-256 in multihash, then its 64 hex digits), read once: a regular file on the local disk
// with plain reads, any other name through GDAL's virtual file system (so /vsis3/ and archive
// members too). `size` is the file's size, as its stat gave it: false when the file cannot be
// read or gives another number of bytes.
bool FileChecksum(const std::string& gdalName, std::string& multihash, unsigned long long size);

}  // namespace gdallibinfo

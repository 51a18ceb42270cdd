#pragma once
// AWS Signature Version 4 for the library's own S3 requests (the listing of an object's
// side-file candidates), and a keyed digest that stands for a set of credentials.
//
// GDAL 3.6 signs only the requests its own file system makes; a listing of a name prefix is not
// one of them (its folder listing always lists a whole "folder/"). The library signs that one
// request itself, with the credentials GDAL would take first: an access key id and secret
// access key (and a session token) set as GDAL options or in the environment.
#include <ctime>
#include <string>

namespace korlin {
namespace gdallib {

struct S3Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty when there is none
};

// The headers ("Name: value" lines joined by "\r\n", as CPLHTTPFetch's HEADERS option takes
// them) that sign a GET of `url` ("http(s)://HOST/PATH?QUERY", path and query already encoded
// as S3 expects them, the query's parameters in sorted order) for `region` at time `now`.
std::string SignedS3GetHeaders(const std::string& url, const std::string& region,
                               const S3Credentials& credentials, std::time_t now);

// A text that stands for `credentials` in the library's process-wide tables: the hex of a
// SHA-256 HMAC of all three parts under a key made at random for the process, so that the
// tables never hold a secret, nor anything a secret could be checked against outside the
// process.
std::string CredentialsTag(const S3Credentials& credentials);

// The same kind of text for any signing state given as text (the values of the options GDAL
// signs a file system's requests with).
std::string SigningStateTag(const std::string& state);

// Lower-case hex of SHA-256 of `text` (exposed for the unit test against known digests).
std::string Sha256Hex(const std::string& text);

}  // namespace gdallib
}  // namespace korlin

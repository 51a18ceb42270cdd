/*
 * Signs a bodiless S3 GET and makes tags for credentials. Signing runs in steps: the URL is split,
 * a canonical text of the request is hashed, the hash joins the time and scope, and a key derived
 * from the secret signs the result. Tags use the same HMAC and hex helpers under a random
 * per-process key, the one state kept between calls.
 */
#include "gdallib/internal/s3signing.h"

#include <cpl_port.h>

#include <array>
#include <cstring>
#include <random>

// GDAL's SHA-256 and HMAC-SHA256 (its cpl_sha256.h, which Debian's libgdal-dev does not
// install); exported with C linkage by every GDAL since 2.x.
extern "C" {
// Declared by hand, so these must match GDAL's definitions exactly: with C linkage the linker does
// not check the parameters.
void CPL_SHA256(const void* data, size_t length, GByte digest[32]);
void CPL_HMAC_SHA256(const void* key, size_t keyLength, const void* message, size_t messageLength,
                     GByte digest[32]);
}

namespace korlin {
namespace gdallib {
namespace {

using Digest = std::array<GByte, 32>;

const char* const kAlgorithm = "AWS4-HMAC-SHA256";
const char* const kService = "s3";
const char* const kScopeEnd = "aws4_request";
// SHA-256 of an empty body: a GET sends none.
const char* const kEmptyBodyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Digest Hmac(const std::string& key, const std::string& message) {
  Digest out{};
  CPL_HMAC_SHA256(key.data(), key.size(), message.data(), message.size(), out.data());
  return out;
}

std::string AsText(const Digest& digest) {
  // Built with an explicit size, as a digest may hold zero bytes that would cut a C string short.
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string Hex(const Digest& digest) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (GByte b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The process's key for CredentialsTag, made once at random.
const std::string& ProcessKey() {
  // A local static is initialised once even when threads arrive together, so equal input gives
  // equal tags for the life of the process.
  static const std::string key = [] {
    std::random_device device;
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
      const unsigned int word = device();
      bytes.append(reinterpret_cast<const char*>(&word), sizeof(word));
    }
    return bytes;
  }();
  return key;
}

}  // namespace

std::string Sha256Hex(const std::string& text) {
  Digest out{};
  CPL_SHA256(text.data(), text.size(), out.data());
  return Hex(out);
}

std::string SignedS3GetHeaders(const std::string& url, const std::string& region,
                               const S3Credentials& credentials, std::time_t now) {
  const std::string::size_type hostStart = url.find("://");
  const std::string::size_type pathStart =
      hostStart == std::string::npos ? std::string::npos : url.find('/', hostStart + 3);
  // A URL without "://" or without a "/" after the host gives an empty text, not an error.
  if (pathStart == std::string::npos) return std::string();
  const std::string host = url.substr(hostStart + 3, pathStart - hostStart - 3);
  const std::string::size_type queryStart = url.find('?', pathStart);
  // Without a "?" the count is still huge, and substr stops at the end of the URL.
  const std::string path = url.substr(pathStart, queryStart - pathStart);
  const std::string query = queryStart == std::string::npos ? "" : url.substr(queryStart + 1);

  std::tm utc{};
  gmtime_r(&now, &utc);
  // Eight digits, "T", six digits and "Z" make 16 characters, plus the terminator.
  char stamp[17];
  std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
  const std::string amzDate = stamp;
  const std::string day = amzDate.substr(0, 8);

  // Names are in lower case and sorted, and signedHeaders must list the same ones in the same
  // order; the token's name sorts last.
  std::string canonicalHeaders = "host:" + host + "\nx-amz-content-sha256:" + kEmptyBodyHash +
                                 "\nx-amz-date:" + amzDate + "\n";
  std::string signedHeaders = "host;x-amz-content-sha256;x-amz-date";
  if (!credentials.sessionToken.empty()) {
    canonicalHeaders += "x-amz-security-token:" + credentials.sessionToken + "\n";
    signedHeaders += ";x-amz-security-token";
  }
  // The headers already end in a newline, so the next one makes the empty line the format
  // requires.
  const std::string canonicalRequest = "GET\n" + path + "\n" + query + "\n" + canonicalHeaders +
                                       "\n" + signedHeaders + "\n" + kEmptyBodyHash;
  const std::string scope = day + "/" + region + "/" + kService + "/" + kScopeEnd;
  const std::string toSign = std::string(kAlgorithm) + "\n" + amzDate + "\n" + scope + "\n" +
                             Sha256Hex(canonicalRequest);
  // Each digest keys the next HMAC, in the order of the scope's parts, so the final key fits this
  // day and region only.
  Digest key = Hmac("AWS4" + credentials.secretAccessKey, day);
  key = Hmac(AsText(key), region);
  key = Hmac(AsText(key), kService);
  key = Hmac(AsText(key), kScopeEnd);
  const std::string signature = Hex(Hmac(AsText(key), toSign));

  // These values must equal the signed ones; the host is signed too but left to the HTTP client to
  // send.
  std::string headers = "x-amz-date: " + amzDate + "\r\nx-amz-content-sha256: " + kEmptyBodyHash;
  if (!credentials.sessionToken.empty()) {
    headers += "\r\nx-amz-security-token: " + credentials.sessionToken;
  }
  headers += "\r\nAuthorization: " + std::string(kAlgorithm) + " Credential=" +
             credentials.accessKeyId + "/" + scope + ", SignedHeaders=" + signedHeaders +
             ", Signature=" + signature;
  return headers;
}

std::string CredentialsTag(const S3Credentials& credentials) {
  // Each part's length first, so that no two different sets give the same message.
  std::string message;
  for (const std::string* part :
       {&credentials.accessKeyId, &credentials.secretAccessKey, &credentials.sessionToken}) {
    // "ab", "c" and no token give "2:ab1:c0:", while "a", "bc" give "1:a2:bc0:".
    message += std::to_string(part->size()) + ":" + *part;
  }
  return SigningStateTag(message);
}

std::string SigningStateTag(const std::string& state) { return Hex(Hmac(ProcessKey(), state)); }

}  // namespace gdallib
}  // namespace korlin

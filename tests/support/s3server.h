#pragma once
// A local S3-compatible server (s3rver, run with Node.js) for tests of S3 access through GDAL.
//
// The server runs from tests/s3/node_modules (installed with `npm ci` in tests/s3). While an
// S3Server lives, GDAL's "/vsis3/" file system is pointed at it process-wide, and the machine's
// own AWS credentials (environment, ~/.aws files, EC2 instance metadata) are kept out of reach,
// so an open without credentials and without AWS_NO_SIGN_REQUEST fails as it would for a
// caller without access. The server accepts unsigned requests, so "AWS_NO_SIGN_REQUEST=YES"
// reads every object; signed requests must use the server's fixed keys (kAccessKey,
// kSecretKey).
#include <sys/types.h>

#include <gdal.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace testsupport {

class S3Server {
 public:
  // s3rver's built-in credentials.
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";

  // Why the server cannot run on this machine ("node" not on PATH, s3rver not installed), or
  // empty text when it can. Tests skip with this reason.
  static std::string UnavailableReason();
  // Where the fixture looks for s3rver: GDALLIB_SOURCE_DIR/tests/s3/node_modules/.bin/s3rver.
  static std::string ScriptPath();

  // Starts the server on a free port of 127.0.0.1 with a fresh data folder, creating the
  // given buckets, and waits (bounded) until it accepts connections. Throws std::runtime_error
  // with the server's output when it does not come up.
  explicit S3Server(const std::vector<std::string>& buckets);
  // Stops the server (its whole process group) and withdraws the GDAL settings.
  ~S3Server();
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", the value of AWS_S3_ENDPOINT.
  std::string endpoint() const;

  // Stores `bytes` as object `key` of `bucket`, through GDAL's "/vsis3/" with the server's
  // credentials (set thread-locally for the upload only). Throws std::runtime_error on failure.
  void PutObject(const std::string& bucket, const std::string& key, const std::string& bytes);

  // The server's log so far (for failure messages).
  std::string Log() const;

  // Kills the server's process group at once, reaps it and removes its data folder, without
  // touching GDAL: safe while another thread is stuck inside GDAL (before a hung test ends its
  // process, when no destructor will run).
  void Kill();

 private:
  void Stop();

  TempDir dir_;
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Closes a GDAL dataset handle (C API) when it goes.
struct GdalDatasetCloser {
  void operator()(void* ds) const { GDALClose(static_cast<GDALDatasetH>(ds)); }
};
using GdalDataset = std::unique_ptr<void, GdalDatasetCloser>;

// The bytes of in-memory (/vsimem/) file `name`, which is then removed. Throws
// std::runtime_error when there is no such file.
std::string TakeMemFile(const std::string& name);

// The bytes of a small georeferenced single-band GeoTIFF (width x height, Byte), made with GDAL.
// Pixel i (row-major) holds i % 251.
std::string MakeGeoTiffBytes(int width, int height);

// Checks (GoogleTest assertions) that `band` is a band of MakeGeoTiffBytes(width, height): its
// size and every pixel, read through GDAL.
void ExpectGeoTiffBand(GDALRasterBandH band, int width, int height);

// A fixture with a fresh S3Server whose one bucket holds one small GeoTIFF object,
// MakeGeoTiffBytes(width, height) (kept in tiff_). Skips the case when the server cannot run
// on this machine; a derived SetUp calls this one first and returns when IsSkipped().
class S3ObjectTest : public ::testing::Test {
 protected:
  S3ObjectTest(std::string bucket, std::string key, int width, int height)
      : bucket_(std::move(bucket)), key_(std::move(key)), width_(width), height_(height) {}
  void SetUp() override;
  void TearDown() override { server_.reset(); }

  std::unique_ptr<S3Server> server_;
  std::string tiff_;

 private:
  std::string bucket_;
  std::string key_;
  int width_;
  int height_;
};

}  // namespace testsupport

// S3 access end to end, against a local s3rver: GDAL's own "/vsis3/" behaviour with the
// fixture's settings, then the library's S3 URIs with and without "public".
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/s3server.h"

namespace {

using testsupport::S3Server;

// A bucket name with a dot: path-style addressing must keep it whole.
const char* const kBucket = "my.bucket";
const char* const kKey = "dir/x.tif";
const char* const kVsiPath = "/vsis3/my.bucket/dir/x.tif";
constexpr int kWidth = 7;
constexpr int kHeight = 5;

struct GdalDatasetCloser {
  void operator()(void* ds) const { GDALClose(static_cast<GDALDatasetH>(ds)); }
};
using GdalDataset = std::unique_ptr<void, GdalDatasetCloser>;

class S3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = S3Server::UnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    server_ = std::make_unique<S3Server>(std::vector<std::string>{kBucket});
    tiff_ = testsupport::MakeGeoTiffBytes(kWidth, kHeight);
    server_->PutObject(kBucket, kKey, tiff_);
  }
  void TearDown() override { server_.reset(); }

  std::unique_ptr<S3Server> server_;
  std::string tiff_;
};

// --- GDAL alone, with the fixture's settings ------------------------------------------------

TEST_F(S3Test, GdalReadsTheUploadedObjectUnsigned) {
  ASSERT_EQ(CPLGetConfigOption("AWS_ACCESS_KEY_ID", nullptr), nullptr);
  ASSERT_EQ(CPLGetConfigOption("AWS_SECRET_ACCESS_KEY", nullptr), nullptr);
  CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", "YES");
  GdalDataset ds(GDALOpenEx(kVsiPath, GDAL_OF_RASTER, nullptr, nullptr, nullptr));
  CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", nullptr);
  ASSERT_TRUE(ds) << CPLGetLastErrorMsg() << "\nserver output:\n" << server_->Log();

  EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds.get())), "GTiff");
  EXPECT_EQ(GDALGetRasterXSize(ds.get()), kWidth);
  EXPECT_EQ(GDALGetRasterYSize(ds.get()), kHeight);
  double gt[6] = {};
  ASSERT_EQ(GDALGetGeoTransform(ds.get(), gt), CE_None);
  EXPECT_DOUBLE_EQ(gt[0], 500000.0);
  EXPECT_DOUBLE_EQ(gt[1], 30.0);
  std::vector<unsigned char> pixels(kWidth * kHeight);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds.get(), 1), GF_Read, 0, 0, kWidth, kHeight,
                         pixels.data(), kWidth, kHeight, GDT_Byte, 0, 0),
            CE_None);
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], i % 251) << "pixel " << i;
}

// Without credentials GDAL refuses to make a signed request; AWS_NO_SIGN_REQUEST alone, set on
// this thread, makes the same object readable. The cache is cleared first each time, so neither
// result comes from an earlier read.
TEST_F(S3Test, GdalNeedsNoSignRequestWithoutCredentials) {
  struct Case {
    const char* noSignRequest;
    bool opens;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"YES", true}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.noSignRequest ? c.noSignRequest : "(unset)");
    VSICurlClearCache();
    CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", c.noSignRequest);
    GdalDataset ds(GDALOpenEx(kVsiPath, GDAL_OF_RASTER, nullptr, nullptr, nullptr));
    CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", nullptr);
    EXPECT_EQ(static_cast<bool>(ds), c.opens) << CPLGetLastErrorMsg();
  }
}

}  // namespace

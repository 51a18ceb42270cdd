// S3 access end to end, against a local s3rver: GDAL's own "/vsis3/" behaviour with the
// fixture's settings, then the library's S3 URIs with and without "public".
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "host/error.h"
#include "host/uri.h"
#include "support/errors.h"
#include "support/faultproxy.h"
#include "support/rasters.h"
#include "support/s3server.h"
#include "support/tempdir.h"

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using testsupport::S3Server;

// A bucket name with a dot: path-style addressing must keep it whole.
const char* const kBucket = "my.bucket";
const char* const kKey = "dir/x.tif";
const char* const kVsiPath = "/vsis3/my.bucket/dir/x.tif";
const wchar_t* const kVsiPathW = L"/vsis3/my.bucket/dir/x.tif";
const char* const kPublicS3 = "s3://my.bucket/dir/x.tif?public=true";
constexpr int kWidth = 7;
constexpr int kHeight = 5;

using testsupport::GdalDataset;

class S3Test : public testsupport::S3ObjectTest {
 protected:
  S3Test() : S3ObjectTest(kBucket, kKey, kWidth, kHeight) {}

  // A ".uri" proxy file in the test's own folder that holds `text`.
  urilib::URI Proxy(const std::string& text) {
    const std::string path = dir_.file("proxy" + std::to_string(proxies_++) + ".uri");
    testsupport::WriteProxy(path, text + "\n");
    return testsupport::FileURI(path);
  }

  testsupport::TempDir dir_;
  int proxies_ = 0;
};

urilib::URI U(const std::string& text) { return urilib::URI(std::wstring(text.begin(), text.end())); }

using testsupport::ErrorOf;

bool NoSignRequestInForce() { return CPLGetConfigOption("AWS_NO_SIGN_REQUEST", nullptr) != nullptr; }

// The wrapper holds the uploaded raster: its one band, its size and its pixels.
void ExpectUploadedRaster(GDALDatasetWrapper& wrapper) {
  ASSERT_EQ(wrapper.GetRasterCount(), 1);
  testsupport::ExpectGeoTiffBand(wrapper.GetRasterBand(1), kWidth, kHeight);
}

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
  testsupport::ExpectGeoTiffBand(GDALGetRasterBand(ds.get(), 1), kWidth, kHeight);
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

// --- the library's S3 URIs -------------------------------------------------------------------

// A public S3 URI, the identifier URI it enumerates to, and a proxy file holding the S3 URI all
// enumerate to the one coverage of the object, carrying the item that makes GDAL read it
// unsigned, and open in the wrapper. The option is in force only during the opens.
TEST_F(S3Test, PublicUriEnumeratesAndOpensUnsigned) {
  for (const char* key : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"}) {
    ASSERT_EQ(std::getenv(key), nullptr) << key;
    ASSERT_EQ(CPLGetConfigOption(key, nullptr), nullptr) << key;
  }
  const GridCoverageIdentifierGDAL identifier;
  const std::vector<urilib::URI> fromS3 = identifier.get_Coverages(U(kPublicS3));
  ASSERT_EQ(fromS3.size(), 1u);
  EXPECT_EQ(fromS3[0].getScheme(), L"tag");
  EXPECT_EQ(fromS3[0].getQueryItemValue(L"id"), kVsiPathW);
  EXPECT_EQ(fromS3[0].getAllQueryItemValues(L"config"),
            std::vector<std::wstring>{L"AWS_NO_SIGN_REQUEST=YES"});
  EXPECT_FALSE(NoSignRequestInForce());

  struct Case {
    const char* name;
    urilib::URI uri;
  };
  const std::vector<Case> cases{
      {"S3 URI", U(kPublicS3)},
      {"identifier URI", fromS3[0]},
      {"proxy file", Proxy(kPublicS3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VSICurlClearCache();
    EXPECT_EQ(identifier.get_Coverages(c.uri), fromS3);
    EXPECT_EQ(identifier.get_DefaultCoverage(c.uri), fromS3[0]);
    EXPECT_FALSE(NoSignRequestInForce());

    VSICurlClearCache();
    GDALDatasetWrapper wrapper;
    ASSERT_NO_THROW(wrapper.Open(c.uri)) << ErrorOf([&] { wrapper.Open(c.uri); });
    EXPECT_FALSE(NoSignRequestInForce());
    ExpectUploadedRaster(wrapper);
  }
}

// Without "public" (or with a value other than exactly "true") and without credentials, the
// object cannot be opened: enumeration and the wrapper raise the enumeration's message, and no
// option is left in force. With the caller's own AWS_NO_SIGN_REQUEST on the thread the plain
// URI opens, so the option is the one thing missing.
TEST_F(S3Test, UriWithoutPublicIsNotOpenedWithoutCredentials) {
  const GridCoverageIdentifierGDAL identifier;
  struct Case {
    const char* name;
    urilib::URI uri;
  };
  const std::vector<Case> cases{
      {"no query", U("s3://my.bucket/dir/x.tif")},
      {"public=TRUE", U("s3://my.bucket/dir/x.tif?public=TRUE")},
      {"public=yes", U("s3://my.bucket/dir/x.tif?public=yes")},
      {"own config item", U("s3://my.bucket/dir/x.tif?config=AWS_NO_SIGN_REQUEST%3DYES")},
      {"proxy file", Proxy("s3://my.bucket/dir/x.tif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VSICurlClearCache();
    EXPECT_EQ(ErrorOf([&] { identifier.get_Coverages(c.uri); }),
              "Given uri could not be opened in GDAL.");
    EXPECT_FALSE(NoSignRequestInForce());
    VSICurlClearCache();
    GDALDatasetWrapper wrapper;
    EXPECT_EQ(ErrorOf([&] { wrapper.Open(c.uri); }), "Given uri could not be opened in GDAL.");
    EXPECT_FALSE(NoSignRequestInForce());
  }

  VSICurlClearCache();
  CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", "YES");
  std::vector<urilib::URI> coverages;
  const std::string error = ErrorOf([&] { coverages = identifier.get_Coverages(cases[0].uri); });
  CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", nullptr);
  EXPECT_EQ(error, "");
  ASSERT_EQ(coverages.size(), 1u);
  EXPECT_TRUE(coverages[0].getAllQueryItemValues(L"config").empty());
}

// While this thread enumerates and opens the public URI, a second thread polling GDAL's options
// never sees AWS_NO_SIGN_REQUEST: the item is a thread-local option of the opening thread.
TEST_F(S3Test, NoSignRequestNeverReachesAnotherThread) {
  std::atomic<bool> stop{false};
  std::atomic<bool> seen{false};
  std::atomic<long> polls{0};
  std::thread poller([&] {
    while (!stop) {
      if (NoSignRequestInForce()) seen = true;
      ++polls;
    }
  });
  while (polls == 0) std::this_thread::yield();

  const GridCoverageIdentifierGDAL identifier;
  const long before = polls;
  for (int round = 0; round < 5; ++round) {
    VSICurlClearCache();
    EXPECT_EQ(identifier.get_Coverages(U(kPublicS3)).size(), 1u);
    VSICurlClearCache();
    GDALDatasetWrapper wrapper;
    EXPECT_NO_THROW(wrapper.Open(U(kPublicS3)));
    EXPECT_EQ(wrapper.GetRasterCount(), 1);
  }
  const long during = polls - before;
  stop = true;
  poller.join();

  EXPECT_GT(during, 0);
  EXPECT_FALSE(seen);
  EXPECT_FALSE(NoSignRequestInForce());
}

// The bytes of a local file.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes `stem`.tif in `dir` with a mask in a .msk side file and overviews of `levels` beside it,
// and uploads every file GDAL wrote (the overviews go to an .ovr file, or with RRD overviews to
// .aux files) to the bucket's "dir/".
void UploadGeoTiffWithSideFiles(S3Server& server, const testsupport::TempDir& dir,
                                const std::string& stem, std::vector<int> levels) {
  const std::string local = dir.file(stem + ".tif");
  testsupport::MakeGTiffWithMaskFile(local);
  {
    GdalDataset ds(GDALOpenEx(local.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr));
    ASSERT_EQ(GDALBuildOverviews(ds.get(), "NEAREST", static_cast<int>(levels.size()),
                                 levels.data(), 0, nullptr, nullptr, nullptr),
              CE_None);
  }
  char** names = VSIReadDir(dir.path().c_str());
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    if (std::string(*name).rfind(stem + ".", 0) == 0) {
      server.PutObject(kBucket, std::string("dir/") + *name, Bytes(dir.file(*name)));
    }
  }
  CSLDestroy(names);
}

// A public GeoTIFF with an .ovr and a .msk side file: GDAL opens them on first use, which for
// a host is a later read on a thread of its own, without any option of the library's calls.
// Under the wrapper's lock handle that read has the dataset's settings (AWS_NO_SIGN_REQUEST),
// so the side files are found as a plain GDAL open with the option finds them.
TEST_F(S3Test, SideFilesGDALOpensLaterAreFoundUnderTheLockHandle) {
  UploadGeoTiffWithSideFiles(*server_, dir_, "sides", {2});
  VSICurlClearCache();
  GDALDatasetWrapper wrapper;
  ASSERT_EQ(ErrorOf([&] { wrapper.Open(U("s3://my.bucket/dir/sides.tif?public=true")); }), "");
  int overviews = -1, maskFlags = -1;
  bool noSignUnderHandle = false;
  std::thread([&] {
    const boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
    noSignUnderHandle = NoSignRequestInForce();
    GDALRasterBand* band = wrapper.GetRasterBand(1);
    overviews = band->GetOverviewCount();
    maskFlags = band->GetMaskFlags();
  }).join();
  EXPECT_TRUE(noSignUnderHandle);
  EXPECT_EQ(overviews, 1);
  EXPECT_EQ(maskFlags, GMF_PER_DATASET);
  EXPECT_FALSE(NoSignRequestInForce());
}

// The wrapper's own reads of such a dataset (DescribeBand opens the .ovr and .msk, GetGCPs and
// HasRPC read the dataset) put its settings in force themselves: called on a thread of the
// host's own, holding no handle, they find the side files as GDAL does with the option, and
// leave no option behind.
TEST_F(S3Test, BandDescriptionFindsTheSideFilesUnderTheDatasetsSettings) {
  UploadGeoTiffWithSideFiles(*server_, dir_, "described", {2, 4});
  VSICurlClearCache();
  GDALDatasetWrapper wrapper;
  ASSERT_EQ(ErrorOf([&] { wrapper.Open(U("s3://my.bucket/dir/described.tif?public=true")); }), "");
  GDALDatasetWrapper::BandDescription band;
  bool hasGcps = true, hasRpc = true, optionLeft = true;
  std::thread([&] {
    band = wrapper.DescribeBand(1);
    hasGcps = wrapper.GetGCPs().has_value();
    hasRpc = wrapper.HasRPC();
    optionLeft = NoSignRequestInForce();
  }).join();
  EXPECT_EQ(band.overviews, (std::vector<std::pair<int, int>>{{4, 3}, {2, 2}}));
  EXPECT_EQ(band.maskFlags, GMF_PER_DATASET);
  EXPECT_FALSE(hasGcps);
  EXPECT_FALSE(hasRpc);
  EXPECT_FALSE(optionLeft);
  EXPECT_FALSE(NoSignRequestInForce());
}

// Path-specific options reach only the object the URI names. The host trusts its URIs and lets
// them set AWS_S3_ENDPOINT: a URI names x.ti at a listener of its own (which forwards to the
// server). While that dataset is open, the host's own x.tif, whose name x.ti begins, is read
// from the host's endpoint: GDAL matches path-specific options by prefix, and the URI's were
// set for the length of its open only.
TEST_F(S3Test, ObjectOptionsOfAnOpenNeverReachAnObjectWhoseNameExtendsIt) {
  korlin::gdallib::Environment::AllowConfigurationKey("AWS_S3_ENDPOINT");
  server_->PutObject(kBucket, "dir/x.ti", tiff_);
  testsupport::FaultProxy listener(server_->port());
  const std::string endpoint = "AWS_S3_ENDPOINT=" + listener.endpoint();
  GDALDatasetWrapper wrapper;
  ASSERT_EQ(ErrorOf([&] {
              wrapper.Open(korlin::gdallib::BuildIdentifierURI(
                  L"/vsis3/my.bucket/dir/x.ti",
                  {L"AWS_NO_SIGN_REQUEST=YES", std::wstring(endpoint.begin(), endpoint.end())}));
            }),
            "");
  EXPECT_GT(listener.Count([](const testsupport::ProxyRequest& r) {
              return r.path == "/my.bucket/dir/x.ti";
            }),
            0)
      << "the URI's own object is read at its endpoint";
  listener.ClearRequests();
  bool read = false;
  std::thread([&] {
    CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", "YES");
    GdalDataset ds(GDALOpenEx(kVsiPath, GDAL_OF_RASTER, nullptr, nullptr, nullptr));
    CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", nullptr);
    read = ds != nullptr;
  }).join();
  listener.Stop();
  EXPECT_TRUE(read);
  EXPECT_EQ(listener.Requests().size(), 0u) << listener.Describe();
  EXPECT_EQ(VSIGetPathSpecificOption(kVsiPath, "AWS_S3_ENDPOINT", nullptr),
            CPLGetConfigOption("AWS_S3_ENDPOINT", nullptr));
}

}  // namespace

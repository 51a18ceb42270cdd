// S3 as users meet it: the library's S3 URIs against s3rver through our fault-injecting proxy
// (tests/support/faultproxy.h). Every case checks the outcome (the right answer or the library's
// fixed message), that it finishes within the library's default network bounds, and that no
// thread-local option of the library is left behind. Every case runs under a hard watchdog: a
// hang fails the case (and ends its process) instead of hanging ctest.
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <boost/thread/shared_mutex.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/twostageopen.h"
#include "gdallib/networklisting.h"
#include "host/common.h"
#include "host/raster.h"
#include "host/uri.h"
#include "support/errors.h"
#include "support/faultproxy.h"
#include "support/rasters.h"
#include "support/s3server.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"
#include "support/watchdog.h"

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using korlin::gdallib::kNotOpenedInGDALMessage;
using testsupport::ErrorOf;
using testsupport::Fault;
using testsupport::FaultProxy;
using testsupport::FaultRule;
using testsupport::S3Server;
using testsupport::TakeMemFile;
using Seconds = std::chrono::duration<double>;

// --- the library's default network bounds ----------------------------------------------------
// Keep these in step with the defaults gdallib applies when the caller sets none: the time one
// HTTP attempt may wait without progress, the retries of a 5xx / SlowDown answer (a timed-out
// attempt is retried too), and the first retry delay. GDAL multiplies each delay by 2 to 2.5.
constexpr double kDefaultTimeoutSeconds = 10;
constexpr int kDefaultMaxRetry = 2;
constexpr double kDefaultRetryDelaySeconds = 0.5;
// Scheduling and the few healthy requests around a fault.
constexpr double kSlackSeconds = 5;

// The longest one network wait may last under the defaults: every attempt times out, and GDAL
// waits the growing delays in between.
constexpr double RetryWaits() {
  double total = 0, delay = kDefaultRetryDelaySeconds;
  for (int i = 0; i < kDefaultMaxRetry; ++i, delay *= 2.5) total += delay;
  return total;
}
constexpr double kRequestBoundSeconds =
    (kDefaultMaxRetry + 1) * kDefaultTimeoutSeconds + RetryWaits() + kSlackSeconds;
// Hard limit for a whole case (a few library calls); below ctest's time-out of 300 s, with room
// for the set-up that runs before the watchdog starts (s3rver, uploads), so that the watchdog,
// not ctest, reports a hang with the proxy's request log.
constexpr double kCaseLimitSeconds = 240;
// A library call that needs no slow network answer (a missing key, a healthy peer).
constexpr double kQuickCallSeconds = 10;

const char* const kBucket = "faults";
const char* const kKey = "dir/x.tif";
const char* const kVsiPath = "/vsis3/faults/dir/x.tif";
const char* const kPublicS3 = "s3://faults/dir/x.tif?public=true";
const char* const kNetCDFKey = "dir/three.nc";
const char* const kPublicNetCDF = "s3://faults/dir/three.nc?public=true";
constexpr int kWidth = 7;
constexpr int kHeight = 5;

// Options the library sets thread-locally (or might) around its GDAL calls. None may stay in
// force on the calling thread after a call, and none may stay path-specific for the object
// once its datasets are closed.
const char* const kLibraryOptions[] = {
    "AWS_NO_SIGN_REQUEST",       "GDAL_HTTP_TIMEOUT",         "GDAL_HTTP_MAX_RETRY",
    "GDAL_HTTP_RETRY_DELAY",     "GDAL_HTTP_LOW_SPEED_TIME",  "GDAL_HTTP_LOW_SPEED_LIMIT",
    "GDAL_HTTP_CONNECTTIMEOUT",  "GDAL_DISABLE_READDIR_ON_OPEN", "CPL_VSIL_CURL_ALLOWED_EXTENSIONS",
};

urilib::URI U(const std::string& text) {
  return urilib::URI(std::wstring(text.begin(), text.end()));
}

// The library options still set on this thread, as "KEY=VALUE; ...", or "".
std::string ThreadLocalOptionsLeft() {
  std::string left;
  for (const char* key : kLibraryOptions) {
    if (const char* value = CPLGetThreadLocalConfigOption(key, nullptr)) {
      left += std::string(key) + "=" + value + "; ";
    }
  }
  return left;
}

// The library options still in force for `vsiPath` through path-specific options.
std::string PathOptionsLeft(const char* vsiPath) {
  std::string left;
  for (const char* key : kLibraryOptions) {
    if (const char* value = VSIGetPathSpecificOption(vsiPath, key, nullptr)) {
      left += std::string(key) + "=" + value + "; ";
    }
  }
  return left;
}

using testsupport::GdalDataset;

std::vector<std::string> Narrow(const std::vector<std::wstring>& texts) {
  std::vector<std::string> out;
  for (const std::wstring& t : texts) out.emplace_back(t.begin(), t.end());
  return out;
}

class S3FaultTest : public testsupport::S3ObjectTest {
 protected:
  S3FaultTest() : S3ObjectTest(kBucket, kKey, kWidth, kHeight) {}

  void SetUp() override {
    // Before the environment is set up: the test "SAR_CEOS" driver, whose files only the
    // second-stage open reads.
    testsupport::FakeRasterDriver::RegisterAll();
    S3ObjectTest::SetUp();
    if (IsSkipped()) return;
    proxy_ = std::make_unique<FaultProxy>(server_->port());
    // GDAL talks to the proxy; credential look-ups go to the proxy too (answered 404 and
    // counted), on any machine: without CPL_AWS_AUTODETECT_EC2=NO GDAL would skip the look-up
    // on machines it can tell are not cloud instances.
    CPLSetConfigOption("AWS_S3_ENDPOINT", proxy_->endpoint().c_str());
    CPLSetConfigOption("CPL_AWS_EC2_API_ROOT_URL", proxy_->rootUrl().c_str());
    CPLSetConfigOption("CPL_AWS_AUTODETECT_EC2", "NO");
    VSICurlClearCache();
  }

  void TearDown() override {
    CPLSetConfigOption("CPL_AWS_AUTODETECT_EC2", nullptr);
    if (proxy_) proxy_->Stop();
    S3ObjectTest::TearDown();
    proxy_.reset();
  }

  // Stores an object through s3rver directly, not through the proxy (uploads are no case here).
  void Put(const std::string& key, const std::string& bytes) {
    CPLSetConfigOption("AWS_S3_ENDPOINT", server_->endpoint().c_str());
    server_->PutObject(kBucket, key, bytes);
    CPLSetConfigOption("AWS_S3_ENDPOINT", proxy_->endpoint().c_str());
  }

  // Runs `body` under the case's watchdog, with the proxy's request log on a hang.
  Seconds Bounded(const std::string& what, const std::function<void()>& body,
                  double limitSeconds = kCaseLimitSeconds) {
    return testsupport::WithinLimit(
        Seconds(limitSeconds), what, body,
        [this] { return "requests seen by the proxy:\n" + proxy_->Describe(); },
        [this] {
          server_->Kill();
          std::error_code ignored;
          std::filesystem::remove_all(dir_.path(), ignored);
        });
  }

  // Runs one library call, then checks it left no option on this thread; returns its time.
  Seconds Call(const std::string& what, const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const Seconds took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ThreadLocalOptionsLeft(), "") << "after " << what;
    return took;
  }

  std::unique_ptr<FaultProxy> proxy_;
  testsupport::TempDir dir_;
};

// The wrapper holds the uploaded raster: one band of the right size and pixels.
void ExpectUploadedRaster(GDALDatasetWrapper& wrapper) {
  ASSERT_EQ(wrapper.GetRasterCount(), 1);
  testsupport::ExpectGeoTiffBand(wrapper.GetRasterBand(1), kWidth, kHeight);
}

// --- one fault per row -----------------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::vector<FaultRule> rules;  // added before the library call
  bool refused;                  // the endpoint is a closed port instead of the proxy
  bool opens;                    // the right answer is expected; else the library's message
  const char* reason;            // what GDAL's failure messages of the call say (when it fails)
};

// The failure messages GDAL reports on this thread while the value lives, joined by " | ".
class FailureMessages {
 public:
  FailureMessages() { CPLPushErrorHandlerEx(Collect, this); }
  ~FailureMessages() { CPLPopErrorHandler(); }
  FailureMessages(const FailureMessages&) = delete;
  FailureMessages& operator=(const FailureMessages&) = delete;
  const std::string& Text() const { return text_; }

 private:
  static void CPL_STDCALL Collect(CPLErr level, CPLErrorNum, const char* message) {
    if (level < CE_Failure) return;
    auto* self = static_cast<FailureMessages*>(CPLGetErrorHandlerUserData());
    self->text_ += (self->text_.empty() ? "" : " | ") + std::string(message);
  }
  std::string text_;
};

// GDAL's words for a name no file system holds: never the reason of a fault of the network.
const char* const kDoesNotExist = "does not exist in the file system";

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

FaultRule OnObject(Fault fault, int times) {
  FaultRule rule;
  rule.fault = fault;
  rule.pathEndsWith = std::string("/") + kBucket + "/" + kKey;
  rule.times = times;
  return rule;
}

const FaultCase kFaultCases[] = {
    // Two SlowDown answers, then healthy: within the default retries the object opens.
    {"SlowDownThenHealthy", {OnObject(Fault::kSlowDown503, 2)}, false, true, ""},
    {"NeverAnswered", {OnObject(Fault::kNeverAnswer, -1)}, false, false, "timed out"},
    {"ResetMidBody", {OnObject(Fault::kResetMidBody, -1)}, false, false, "Failed to read directory"},
    {"TruncatedBody", {OnObject(Fault::kTruncatedBody, -1)}, false, false, "Failed to read directory"},
    {"Forbidden", {OnObject(Fault::kForbidden403, -1)}, false, false, "Access Denied"},
    {"NotFound", {OnObject(Fault::kNotFound404, -1)}, false, false, "key does not exist"},
    {"GarbageBytes", {OnObject(Fault::kGarbage, -1)}, false, false, "Received HTTP/0.9"},
    {"ConnectionRefused", {}, true, false, "Couldn't connect to server"},
    // Nothing of the peer answers: the object, and the listing of its side-file candidates.
    {"PeerSilent", {FaultRule{Fault::kNeverAnswer, "", "", -1, "", false}}, false, false, "timed out"},
};

// The library call a fault case exercises: enumerating the S3 URI, or opening the identifier
// URI in the wrapper (then reading the band when it opens).
enum class LibraryCall { kGetCoverages, kOpen };

std::ostream& operator<<(std::ostream& out, LibraryCall call) {
  return out << (call == LibraryCall::kGetCoverages ? "get_Coverages" : "Open");
}

using FaultCaseParam = std::tuple<FaultCase, LibraryCall>;

class S3FaultCaseTest : public S3FaultTest, public ::testing::WithParamInterface<FaultCaseParam> {};

// The identifier URI is taken with a healthy peer; then the fault is armed and one library call
// made. A call may wait on the network at most once under the defaults (a failed open must not
// pay the wait twice); the watchdog allows twice that, so a slow call is reported as too slow
// and only a real hang as a hang.
TEST_P(S3FaultCaseTest, ClearOutcomeInBoundedTimeAndNoOptionLeft) {
  const FaultCase& c = std::get<0>(GetParam());
  const LibraryCall call = std::get<1>(GetParam());
  const GridCoverageIdentifierGDAL identifier;
  std::vector<urilib::URI> coverages;
  ASSERT_EQ(ErrorOf([&] { coverages = identifier.get_Coverages(U(kPublicS3)); }), "");
  ASSERT_EQ(coverages.size(), 1u);
  const urilib::URI coverage = coverages[0];

  std::unique_ptr<testsupport::ClosedPort> closed;
  if (c.refused) {
    closed = std::make_unique<testsupport::ClosedPort>();
    CPLSetConfigOption("AWS_S3_ENDPOINT", closed->endpoint().c_str());
  }
  for (const FaultRule& rule : c.rules) proxy_->AddRule(rule);
  VSICurlClearCache();
  proxy_->ClearRequests();

  const double limit = std::min(2 * kRequestBoundSeconds + kSlackSeconds, kCaseLimitSeconds);
  Bounded(c.name, [&] {
    std::string error;
    Seconds took{};
    const FailureMessages messages;
    if (call == LibraryCall::kGetCoverages) {
      took = Call("get_Coverages", [&] {
        error = ErrorOf([&] { coverages = identifier.get_Coverages(U(kPublicS3)); });
      });
      if (c.opens) {
        EXPECT_EQ(coverages, std::vector<urilib::URI>{coverage});
      }
    } else {
      GDALDatasetWrapper wrapper;
      took = Call("Open", [&] { error = ErrorOf([&] { wrapper.Open(coverage); }); });
      if (c.opens && error.empty()) {
        Call("band read", [&] { ExpectUploadedRaster(wrapper); });
      }
    }
    EXPECT_EQ(error, c.opens ? "" : kNotOpenedInGDALMessage);
    // GDAL's reason is the fault's own (a time-out is named as one), never "does not exist in
    // the file system".
    if (!c.opens) {
      EXPECT_NE(messages.Text().find(c.reason), std::string::npos) << messages.Text();
      EXPECT_EQ(messages.Text().find(kDoesNotExist), std::string::npos) << messages.Text();
    }
    EXPECT_LE(took.count(), kRequestBoundSeconds) << "the call took too long";
    // The outcome comes from the fault itself: the proxy applied it (or, for the closed port,
    // saw nothing at all).
    if (c.refused) {
      EXPECT_EQ(proxy_->Requests().size(), 0u) << proxy_->Describe();
    }
    for (const FaultRule& rule : c.rules) {
      EXPECT_GT(proxy_->Count([&](const testsupport::ProxyRequest& r) {
        return r.fault == rule.fault;
      }), 0) << "fault " << testsupport::FaultName(rule.fault) << " never applied\n"
             << proxy_->Describe();
    }
    std::cout << c.name << ": " << took.count() << " s, " << proxy_->Requests().size()
              << " requests\n";
  }, limit);
  EXPECT_EQ(PathOptionsLeft(kVsiPath), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, S3FaultCaseTest,
    ::testing::Combine(::testing::ValuesIn(kFaultCases),
                       ::testing::Values(LibraryCall::kGetCoverages, LibraryCall::kOpen)),
    [](const ::testing::TestParamInfo<FaultCaseParam>& info) {
      std::ostringstream name;
      name << std::get<0>(info.param).name << '_' << std::get<1>(info.param);
      return name.str();
    });

// The object goes away between enumeration and the open (another client deleted it; the cache
// holds nothing of it any more): the open fails with the library's message, quickly.
TEST_F(S3FaultTest, ObjectDeletedBetweenEnumerationAndOpen) {
  const GridCoverageIdentifierGDAL identifier;
  std::vector<urilib::URI> coverages;
  ASSERT_EQ(ErrorOf([&] { coverages = identifier.get_Coverages(U(kPublicS3)); }), "");
  ASSERT_EQ(coverages.size(), 1u);
  {
    CPLSetThreadLocalConfigOption("AWS_ACCESS_KEY_ID", S3Server::kAccessKey);
    CPLSetThreadLocalConfigOption("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey);
    const int removed = VSIUnlink(kVsiPath);
    CPLSetThreadLocalConfigOption("AWS_ACCESS_KEY_ID", nullptr);
    CPLSetThreadLocalConfigOption("AWS_SECRET_ACCESS_KEY", nullptr);
    ASSERT_EQ(removed, 0) << CPLGetLastErrorMsg();
  }
  VSICurlClearCache();
  Bounded("Open of a deleted object", [&] {
    GDALDatasetWrapper wrapper;
    std::string error;
    const Seconds open =
        Call("Open", [&] { error = ErrorOf([&] { wrapper.Open(coverages[0]); }); });
    EXPECT_EQ(error, kNotOpenedInGDALMessage);
    EXPECT_LE(open.count(), kQuickCallSeconds);
  });
}

// --- describing a public object --------------------------------------------------------------

// What a host does with a public object, step by step; each step is named in failures.
struct DescribeStep {
  const char* name;
  std::function<void(GDALDatasetWrapper&)> run;
};

const std::vector<DescribeStep>& DescribeSteps() {
  static const std::vector<DescribeStep> steps{
      {"Open", [](GDALDatasetWrapper& w) { w.Open(U(kPublicS3)); }},
      {"GetFileList", [](GDALDatasetWrapper& w) { w.GetFileList(); }},
      {"GetGridBoundary", [](GDALDatasetWrapper& w) { w.GetGridBoundary(false); }},
      {"GetMetadata", [](GDALDatasetWrapper& w) { w.GetMetadata(); }},
      {"band read", [](GDALDatasetWrapper& w) { ExpectUploadedRaster(w); }},
  };
  return steps;
}

// A public describe never asks the instance-metadata service for credentials: not while
// enumerating, not in the open, not in any later read of the wrapper's dataset.
TEST_F(S3FaultTest, PublicDescribeMakesNoCredentialRequest) {
  Bounded("public describe", [&] {
    std::ostringstream perStep;
    int before = proxy_->CredentialRequests();
    const GridCoverageIdentifierGDAL identifier;
    Call("get_Coverages", [&] { EXPECT_EQ(identifier.get_Coverages(U(kPublicS3)).size(), 1u); });
    perStep << "get_Coverages: " << proxy_->CredentialRequests() - before << "; ";
    GDALDatasetWrapper wrapper;
    for (const DescribeStep& step : DescribeSteps()) {
      before = proxy_->CredentialRequests();
      Call(step.name, [&] { step.run(wrapper); });
      perStep << step.name << ": " << proxy_->CredentialRequests() - before << "; ";
    }
    EXPECT_EQ(proxy_->CredentialRequests(), 0) << "credential requests per step: " << perStep.str();
  });
}

// The wrapper's file list of a public object is GDAL's own list for the same "/vsis3/" path.
TEST_F(S3FaultTest, FileListOfPublicObjectIsGdalsOwn) {
  Bounded("file list", [&] {
    std::vector<std::string> gdalList;
    {
      CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", "YES");
      GdalDataset ds(GDALOpenEx(kVsiPath, GDAL_OF_RASTER, nullptr, nullptr, nullptr));
      if (ds) {
        char** files = GDALGetFileList(ds.get());
        for (char** f = files; f != nullptr && *f != nullptr; ++f) gdalList.emplace_back(*f);
        CSLDestroy(files);
      }
      ds.reset();
      CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", nullptr);
    }
    ASSERT_EQ(gdalList, std::vector<std::string>{kVsiPath});

    VSICurlClearCache();
    GDALDatasetWrapper wrapper;
    std::vector<std::wstring> files;
    Call("Open + GetFileList", [&] {
      wrapper.Open(U(kPublicS3));
      files = wrapper.GetFileList();
    });
    EXPECT_EQ(Narrow(files), gdalList);
  });
}

// A describe of one object in a prefix of 2 000 objects does not list the prefix: not one page
// of a listing of the prefix itself (1 000 keys a page; with GDAL's folder listing on open every
// open would read all three), and no probe of a side file that is not there.
TEST_F(S3FaultTest, DescribeInALargePrefixDoesNotListIt) {
  constexpr int kObjects = 2000;
  constexpr int kPrefixListBound = 0;
  // One listing of the object's name prefix and the object's header: the same as in a prefix of
  // one object.
  constexpr int kRequestBudget = 2;
  const std::string key = "many/x.tif";
  const std::string s3 = std::string("s3://") + kBucket + "/" + key + "?public=true";
  Put(key, tiff_);
  {
    // Uploads straight to s3rver, a few threads at once; each thread sets its own credentials.
    CPLSetConfigOption("AWS_S3_ENDPOINT", server_->endpoint().c_str());
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> uploaders;
    for (int t = 0; t < 6; ++t) {
      uploaders.emplace_back([&] {
        CPLSetThreadLocalConfigOption("AWS_ACCESS_KEY_ID", S3Server::kAccessKey);
        CPLSetThreadLocalConfigOption("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey);
        for (int i = next++; i < kObjects; i = next++) {
          char name[64];
          std::snprintf(name, sizeof(name), "/vsis3/%s/many/obj-%04d.bin", kBucket, i);
          VSILFILE* f = VSIFOpenL(name, "wb");
          if (f == nullptr || VSIFWriteL("x", 1, 1, f) != 1 || VSIFCloseL(f) != 0) ++failed;
        }
        CPLSetThreadLocalConfigOption("AWS_ACCESS_KEY_ID", nullptr);
        CPLSetThreadLocalConfigOption("AWS_SECRET_ACCESS_KEY", nullptr);
      });
    }
    for (std::thread& t : uploaders) t.join();
    CPLSetConfigOption("AWS_S3_ENDPOINT", proxy_->endpoint().c_str());
    ASSERT_EQ(failed, 0);
    VSICurlClearCache();
  }

  Bounded("describe in a large prefix", [&] {
    proxy_->ClearRequests();
    const auto start = std::chrono::steady_clock::now();
    const GridCoverageIdentifierGDAL identifier;
    std::vector<urilib::URI> coverages;
    Call("get_Coverages", [&] { coverages = identifier.get_Coverages(U(s3)); });
    ASSERT_EQ(coverages.size(), 1u);
    GDALDatasetWrapper wrapper;
    Call("describe", [&] {
      wrapper.Open(coverages[0]);
      wrapper.GetFileList();
      wrapper.GetGridBoundary(false);
      wrapper.GetMetadata();
    });
    const Seconds took = std::chrono::steady_clock::now() - start;
    const int prefixLists = proxy_->Count([](const testsupport::ProxyRequest& r) {
      return r.IsList() && r.QueryValue("prefix") == "many/";
    });
    std::cout << "describe in a prefix of " << kObjects << " objects: " << took.count() << " s, "
              << proxy_->Requests().size() << " requests, " << proxy_->ListRequests()
              << " LIST, " << prefixLists << " of them pages of the prefix\n";
    EXPECT_LE(prefixLists, kPrefixListBound) << proxy_->Describe();
    EXPECT_LE(static_cast<int>(proxy_->Requests().size()), kRequestBudget) << proxy_->Describe();
  });
}

// While a public dataset of the bucket is open (and whatever the library keeps in force for it),
// another object of the same folder without "public" still needs credentials, on this thread
// and on another one; once the dataset is closed, nothing stays in force for either path.
void ExpectNeighbourNeedsCredentials(const char* what) {
  SCOPED_TRACE(what);
  const std::string neighbour = std::string("s3://") + kBucket + "/dir/y.tif";
  const GridCoverageIdentifierGDAL identifier;
  const auto attempt = [&] {
    VSICurlClearCache();
    EXPECT_EQ(ErrorOf([&] { identifier.get_Coverages(U(neighbour)); }), kNotOpenedInGDALMessage);
    GDALDatasetWrapper other;
    EXPECT_EQ(ErrorOf([&] { other.Open(U(neighbour)); }), kNotOpenedInGDALMessage);
  };
  attempt();
  std::thread(attempt).join();
}

TEST_F(S3FaultTest, OpenPublicDatasetDoesNotMakeItsNeighboursPublic) {
  Put("dir/y.tif", tiff_);
  Bounded("neighbour of a public dataset", [&] {
    {
      GDALDatasetWrapper wrapper;
      Call("Open", [&] { wrapper.Open(U(kPublicS3)); });
      ExpectNeighbourNeedsCredentials("public GeoTIFF open");
    }
    EXPECT_EQ(PathOptionsLeft(kVsiPath), "");
    EXPECT_EQ(PathOptionsLeft("/vsis3/faults/dir/y.tif"), "");
  });
}

// --- what a describe costs ------------------------------------------------------------------

// Writes in-memory file `name`.
void PutMemFile(const std::string& name, const std::string& bytes) {
  VSILFILE* f = VSIFOpenL(name.c_str(), "wb");
  if (f == nullptr || VSIFWriteL(bytes.data(), 1, bytes.size(), f) != bytes.size() || VSIFCloseL(f) != 0) {
    throw std::runtime_error("cannot write " + name);
  }
}

// The bytes of local file `path`. Throws std::runtime_error when it cannot be read.
std::string LocalBytes(const std::string& path) {
  std::string bytes;
  VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot read " + path);
  VSIFSeekL(f, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(VSIFTellL(f)));
  VSIFSeekL(f, 0, SEEK_SET);
  const bool read = VSIFReadL(bytes.data(), 1, bytes.size(), f) == bytes.size();
  VSIFCloseL(f);
  if (!read) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// A 256 x 256 cloud-optimised GeoTIFF (with its overviews) made from the fixture's GeoTIFF.
std::string MakeCogBytes() {
  const std::string source = "/vsimem/faults-cog-source.tif";
  const std::string cog = "/vsimem/faults-cog.tif";
  PutMemFile(source, testsupport::MakeGeoTiffBytes(256, 256));
  GdalDataset src(GDALOpen(source.c_str(), GA_ReadOnly));
  GdalDataset out(GDALCreateCopy(GDALGetDriverByName("COG"), cog.c_str(), src.get(), FALSE,
                                 nullptr, nullptr, nullptr));
  if (!out) throw std::runtime_error("cannot write a COG");
  out.reset();
  src.reset();
  VSIUnlink(source.c_str());
  return TakeMemFile(cog);
}

// A GeoTIFF "NAME" with its side files: NAME.msk (a mask) and NAME.aux.xml (the metadata item
// FROM_AUX_XML=yes), by file name.
std::vector<std::pair<std::string, std::string>> MakeGeoTiffWithSideFiles(const std::string& name) {
  const std::string path = "/vsimem/faults-sides/" + name;
  PutMemFile(path, testsupport::MakeGeoTiffBytes(kWidth, kHeight));
  CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO");
  {
    GdalDataset ds(GDALOpen(path.c_str(), GA_Update));
    GDALCreateDatasetMaskBand(ds.get(), GMF_PER_DATASET);
  }
  CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
  {
    GdalDataset ds(GDALOpen(path.c_str(), GA_ReadOnly));  // read-only: PAM writes the .aux.xml
    GDALSetMetadataItem(ds.get(), "FROM_AUX_XML", "yes", nullptr);
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& file : {name, name + ".msk", name + ".aux.xml"}) {
    files.emplace_back(file, TakeMemFile("/vsimem/faults-sides/" + file));
  }
  return files;
}

// What a host's describe of one input reads: its coverages, the default coverage's attributes,
// then for each coverage a wrapper's driver, file list, grid, metadata and mask.
struct DescribeAnswer {
  std::vector<std::vector<std::string>> files;  // per coverage
  std::vector<std::string> auxItems;            // per coverage: FROM_AUX_XML of the metadata
  std::vector<int> maskFlags;                   // per coverage: band 1's
};

DescribeAnswer DescribeAsAHost(const urilib::URI& input) {
  const GridCoverageIdentifierGDAL identifier;
  DescribeAnswer answer;
  const std::vector<urilib::URI> coverages = identifier.get_Coverages(input);
  identifier.get_Attributes(input);
  for (const urilib::URI& coverage : coverages) {
    GDALDatasetWrapper wrapper;
    wrapper.Open(coverage);
    wrapper.GetDriverTitle();
    answer.files.push_back(Narrow(wrapper.GetFileList()));
    wrapper.GetGridBoundary(false);
    std::string aux;
    for (const auto& domain : wrapper.GetMetadata()) {
      for (const auto& item : domain.second->GetStringFields()) {
        if (item.first == L"FROM_AUX_XML") aux = std::string(item.second.begin(), item.second.end());
      }
    }
    answer.auxItems.push_back(aux);
    boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
    answer.maskFlags.push_back(wrapper.GetRasterBand(1)->GetMaskFlags());
  }
  return answer;
}

DescribeAnswer DescribeAsAHost(const std::string& input) { return DescribeAsAHost(U(input)); }

// The credentials a host sets for its process (GDAL options), for the life of the value; none
// (an empty key) reads unsigned instead, as a public URI does.
class HostCredentials {
 public:
  explicit HostCredentials(const std::string& accessKey) {
    if (accessKey.empty()) {
      CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", "YES");
      return;
    }
    CPLSetConfigOption("AWS_ACCESS_KEY_ID", accessKey.c_str());
    CPLSetConfigOption("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey);
  }
  ~HostCredentials() {
    CPLSetThreadLocalConfigOption("AWS_NO_SIGN_REQUEST", nullptr);
    CPLSetConfigOption("AWS_ACCESS_KEY_ID", nullptr);
    CPLSetConfigOption("AWS_SECRET_ACCESS_KEY", nullptr);
  }
  HostCredentials(const HostCredentials&) = delete;
  HostCredentials& operator=(const HostCredentials&) = delete;
};

// GDAL's own answer for an object with GDAL's defaults (its folder listed on open), read with
// access key `accessKey` (unsigned when empty): the file list, the aux.xml item and the mask
// flags of band 1.
DescribeAnswer GdalDefaultsAnswer(const std::string& vsiPath, const std::string& accessKey = "") {
  DescribeAnswer answer;
  VSICurlClearCache();  // nothing read before, under other credentials, answers GDAL
  {
    const HostCredentials credentials(accessKey);
    GdalDataset ds(GDALOpenEx(vsiPath.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr));
    if (ds) {
      char** files = GDALGetFileList(ds.get());
      std::vector<std::string> list;
      for (char** f = files; f != nullptr && *f != nullptr; ++f) list.emplace_back(*f);
      CSLDestroy(files);
      answer.files.push_back(list);
      const char* aux = GDALGetMetadataItem(ds.get(), "FROM_AUX_XML", nullptr);
      answer.auxItems.emplace_back(aux != nullptr ? aux : "");
      // A container of sub-datasets has no band of its own.
      GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
      answer.maskFlags.push_back(band != nullptr ? GDALGetMaskFlags(band) : 0);
    }
  }
  VSICurlClearCache();
  return answer;
}

// The input of a host's describe of `key` of the bucket: public, or signed with the host's keys.
std::string InputOf(const std::string& key, bool signedKeys) {
  return std::string("s3://") + kBucket + "/" + key + (signedKeys ? "" : "?public=true");
}

struct CostCase {
  const char* name;
  const char* key;       // the object described, in "cost/"
  bool sideFiles;        // the object has a .msk and an .aux.xml
  bool hostListing;      // the host registers its listing of "cost/" first, as a scan does
  bool signedKeys;       // read with the host's keys (signed) instead of public
  int budget;            // requests of the whole describe
};

std::ostream& operator<<(std::ostream& out, const CostCase& c) { return out << c.name; }

const CostCase kCostCases[] = {
    // One listing of the name prefix "cog." and the header's ranged GET.
    {"Cog", "cost/cog.tif", false, false, false, 3},
    // The listing, the GeoTIFF, its .aux.xml and its .msk.
    {"GeoTiffWithSideFiles", "cost/side.tif", true, false, false, 6},
    // In a scan the listing is the host's: the object's own requests only, and no LIST.
    {"CogInAScannedPrefix", "cost/cog.tif", false, true, false, 1},
    {"GeoTiffWithSideFilesInAScannedPrefix", "cost/side.tif", true, true, false, 3},
    // The same with the host's keys: the listing is signed, and costs what the public one does.
    {"SignedCog", "cost/cog.tif", false, false, true, 3},
    {"SignedGeoTiffWithSideFiles", "cost/side.tif", true, false, true, 6},
    // Two sub-datasets: the listing, then the container's bytes (GDAL's defaults: its folder
    // listing and the same ranged GETs).
    {"SignedNetCDF", "cost/two.nc", false, false, true, 4},
};

class S3CostTest : public S3FaultTest, public ::testing::WithParamInterface<CostCase> {};

// A describe costs the object's own bytes and what finding its side files needs, and finds the
// side files GDAL's defaults find with the same keys. The prefix also holds objects whose names
// begin like the described ones' without being side files, and a dozen others.
TEST_P(S3CostTest, DescribeWithinItsBudgetFindsTheSideFiles) {
  const CostCase& c = GetParam();
  std::vector<std::string> names;
  const auto put = [&](const std::string& name, const std::string& bytes) {
    Put("cost/" + name, bytes);
    names.push_back(name);
  };
  put("cog.tif", MakeCogBytes());
  for (const auto& file : MakeGeoTiffWithSideFiles("side.tif")) put(file.first, file.second);
  put("cog.tiff.txt", "not a side file of cog.tif");
  put("sidecar.tif", tiff_);
  for (int i = 0; i < 12; ++i) put("other-" + std::to_string(i) + ".tif", tiff_);
  const bool netCDF = std::string(c.key).find(".nc") != std::string::npos;
  if (netCDF) {
    const std::string local = dir_.file("two.nc");
    if (!testsupport::MakeNetCDF(local, {"alpha", "beta"})) GTEST_SKIP() << "no netCDF driver";
    put("two.nc", LocalBytes(local));
  }
  const std::string accessKey = c.signedKeys ? S3Server::kAccessKey : "";
  const std::string vsiPath = std::string("/vsis3/") + kBucket + "/" + c.key;
  const DescribeAnswer expected = GdalDefaultsAnswer(vsiPath, accessKey);
  ASSERT_EQ(expected.files.size(), 1u);
  if (c.sideFiles) {
    ASSERT_EQ(expected.files[0].size(), 3u) << "GDAL's defaults do not find the side files";
    ASSERT_EQ(expected.auxItems[0], "yes");
  }

  Bounded(c.name, [&] {
    boost::shared_ptr<void> listing;
    if (c.hostListing) {
      listing = korlin::gdallib::RegisterNetworkListing(std::string("/vsis3/") + kBucket + "/cost/", names);
      ASSERT_TRUE(listing);
    }
    VSICurlClearCache();
    proxy_->ClearRequests();
    DescribeAnswer answer;
    {
      std::unique_ptr<HostCredentials> credentials;
      if (c.signedKeys) credentials = std::make_unique<HostCredentials>(accessKey);
      Call("describe", [&] { answer = DescribeAsAHost(InputOf(c.key, c.signedKeys)); });
    }
    const int requests = static_cast<int>(proxy_->Requests().size());
    std::cout << c.name << ": " << requests << " requests, " << proxy_->ListRequests() << " LIST\n";
    EXPECT_LE(requests, c.budget) << proxy_->Describe();
    if (c.hostListing) {
      EXPECT_EQ(proxy_->ListRequests(), 0) << proxy_->Describe();
    }
    // Every request of a signed describe carries the host's key, the listing's too.
    EXPECT_EQ(proxy_->Count([&](const testsupport::ProxyRequest& r) { return r.accessKey != accessKey; }),
              0)
        << proxy_->Describe();
    EXPECT_EQ(proxy_->CredentialRequests(), 0);
    if (netCDF) {
      EXPECT_EQ(answer.files.size(), 2u) << "one coverage per variable";
      return;
    }
    EXPECT_EQ(answer.files, expected.files);
    EXPECT_EQ(answer.auxItems, expected.auxItems);
    EXPECT_EQ(answer.maskFlags, expected.maskFlags);
  });
  EXPECT_EQ(PathOptionsLeft(vsiPath.c_str()), "");
}

INSTANTIATE_TEST_SUITE_P(Costs, S3CostTest, ::testing::ValuesIn(kCostCases),
                         [](const ::testing::TestParamInfo<CostCase>& info) {
                           return std::string(info.param.name);
                         });

// Credentials that may read a bucket but not list it: the refused listing is asked for once for
// the bucket and those credentials (not again for another of its objects), and GDAL then asks
// for the usual side files alone, finding those GDAL's own probing finds: within 8 requests for
// an object with its .aux.xml and .msk. Each usual side file that is missing costs GDAL a GET
// and a look for a folder of that name, twice for the names it also tries in upper case (.msk,
// .ovr): an object without side files costs 11.
TEST_F(S3FaultTest, SignedListDeniedBucketFindsTheSideFilesAndAsksOnce) {
  for (const auto& file : MakeGeoTiffWithSideFiles("side.tif")) Put("denied/" + file.first, file.second);
  Put("denied/cog.tif", MakeCogBytes());
  FaultRule refuse;
  refuse.fault = Fault::kForbidden403;
  refuse.accessKey = S3Server::kAccessKey;
  refuse.listOnly = true;
  proxy_->AddRule(refuse);
  struct Object {
    const char* key;
    int budget;
  };
  Bounded("list-denied bucket", [&] {
    int listings = 0;
    for (const Object& object : {Object{"denied/side.tif", 8}, Object{"denied/cog.tif", 11}}) {
      const char* key = object.key;
      SCOPED_TRACE(key);
      const std::string vsiPath = std::string("/vsis3/") + kBucket + "/" + key;
      const DescribeAnswer expected = GdalDefaultsAnswer(vsiPath, S3Server::kAccessKey);
      ASSERT_EQ(expected.files.size(), 1u);
      VSICurlClearCache();
      proxy_->ClearRequests();
      DescribeAnswer answer;
      {
        const HostCredentials credentials(S3Server::kAccessKey);
        Call("describe", [&] { answer = DescribeAsAHost(InputOf(key, true)); });
      }
      const int requests = static_cast<int>(proxy_->Requests().size());
      std::cout << key << ": " << requests << " requests\n";
      EXPECT_LE(requests, object.budget) << proxy_->Describe();
      // The refused listing of the object's stem; GDAL's own looks for folders do not count.
      listings += proxy_->Count([](const testsupport::ProxyRequest& r) {
        return r.IsList() && r.QueryValue("list-type") == "2";
      });
      EXPECT_EQ(answer.files, expected.files);
      EXPECT_EQ(answer.auxItems, expected.auxItems);
      EXPECT_EQ(answer.maskFlags, expected.maskFlags);
    }
    EXPECT_EQ(listings, 1) << "the refused listing is asked for once per bucket and credentials";
  });
}

// Two sets of credentials on one bucket, where one may not read the .aux.xml: each gets GDAL's
// own answer for its keys, and each makes its own listing (signed with its own key): what the
// first listed is never told to the second's open, nor the signed listing to a public read; the
// first's second describe uses its kept listing. (The proxy tells the keys apart by the key id
// a signature names; s3rver checks no Signature Version 4 beyond that id.)
TEST_F(S3FaultTest, ListingsAreKeptPerCredentials) {
  for (const auto& file : MakeGeoTiffWithSideFiles("side.tif")) Put("two/" + file.first, file.second);
  const std::string reader = "READER2";
  proxy_->AcceptAccessKey(reader, S3Server::kAccessKey);
  FaultRule hidden;
  hidden.fault = Fault::kForbidden403;
  hidden.accessKey = reader;
  hidden.pathEndsWith = "/two/side.tif.aux.xml";
  proxy_->AddRule(hidden);
  const std::string vsiPath = std::string("/vsis3/") + kBucket + "/two/side.tif";
  Bounded("two credentials", [&] {
    struct Reader {
      std::string accessKey;  // empty: public
      std::string aux;        // FROM_AUX_XML as GDAL finds it
      int stemListings;       // listings of the object's stem it makes
    };
    for (const Reader& r : {Reader{S3Server::kAccessKey, "yes", 1}, Reader{reader, "", 1},
                            Reader{S3Server::kAccessKey, "yes", 0}, Reader{"", "yes", 1}}) {
      SCOPED_TRACE(r.accessKey.empty() ? "public" : r.accessKey);
      const DescribeAnswer expected = GdalDefaultsAnswer(vsiPath, r.accessKey);
      ASSERT_EQ(expected.auxItems, std::vector<std::string>{r.aux});
      VSICurlClearCache();
      proxy_->ClearRequests();
      DescribeAnswer answer;
      {
        std::unique_ptr<HostCredentials> credentials;
        if (!r.accessKey.empty()) credentials = std::make_unique<HostCredentials>(r.accessKey);
        Call("describe", [&] { answer = DescribeAsAHost(InputOf("two/side.tif", !r.accessKey.empty())); });
      }
      // GDAL's defaults also name a side file that their folder listing shows even where its
      // GET is refused; the describe names the files GDAL could read.
      std::vector<std::vector<std::string>> readable = expected.files;
      if (r.aux.empty()) {
        for (auto& files : readable) {
          files.erase(std::remove(files.begin(), files.end(), vsiPath + ".aux.xml"), files.end());
        }
      }
      EXPECT_EQ(answer.files, readable);
      EXPECT_EQ(answer.auxItems, expected.auxItems);
      EXPECT_EQ(answer.maskFlags, expected.maskFlags);
      const int ownListings = proxy_->Count([&](const testsupport::ProxyRequest& req) {
        return req.IsList() && req.accessKey == r.accessKey;
      });
      std::cout << (r.accessKey.empty() ? "public" : r.accessKey) << ": "
                << proxy_->Requests().size() << " requests, " << ownListings << " own LIST\n";
      EXPECT_EQ(proxy_->ListRequests(), ownListings) << proxy_->Describe();
      EXPECT_EQ(proxy_->Count([&](const testsupport::ProxyRequest& req) {
                  return req.IsList() && req.QueryValue("prefix") == "two/side.";
                }),
                r.stemListings)
          << proxy_->Describe();
      EXPECT_LE(static_cast<int>(proxy_->Requests().size()), 6) << proxy_->Describe();
    }
  });
}

// A bucket that refuses anonymous listings: the describe finds the side files GDAL's own way
// (probing name by name), and the refused listing is asked for once, not by every call.
TEST_F(S3FaultTest, RefusedListingFallsBackToGdalsOwnLookForSideFiles) {
  for (const auto& file : MakeGeoTiffWithSideFiles("side.tif")) Put("cost/" + file.first, file.second);
  const std::string vsiPath = std::string("/vsis3/") + kBucket + "/cost/side.tif";
  const DescribeAnswer expected = GdalDefaultsAnswer(vsiPath);
  FaultRule refuse;
  refuse.fault = Fault::kForbidden403;
  refuse.method = "GET";
  refuse.pathEndsWith = std::string("/") + kBucket + "/";
  proxy_->AddRule(refuse);
  Bounded("refused listing", [&] {
    VSICurlClearCache();
    proxy_->ClearRequests();
    DescribeAnswer answer;
    Call("describe", [&] {
      answer = DescribeAsAHost(std::string("s3://") + kBucket + "/cost/side.tif?public=true");
    });
    const int listings = proxy_->Count([](const testsupport::ProxyRequest& r) {
      return r.IsList() && r.QueryValue("prefix") == "cost/side.";
    });
    EXPECT_EQ(listings, 1) << proxy_->Describe();
    EXPECT_EQ(answer.files, expected.files);
    EXPECT_EQ(answer.auxItems, expected.auxItems);
    EXPECT_EQ(answer.maskFlags, expected.maskFlags);
  });
}

// Google Cloud Storage's form (/vsigs/, read unsigned as the host sets it, at the proxy as its
// endpoint: GCS answers listings in S3's XML): GDAL's own listing call lists the object's folder
// once, signed as GDAL signs the reads, and the describe finds GDAL's side files within the
// budget of an S3 describe; the kept listing is keyed by the signing state, so a read with
// other signing options lists again.
TEST_F(S3FaultTest, OtherFileSystemsUseGdalsFolderListing) {
  for (const auto& file : MakeGeoTiffWithSideFiles("side.tif")) Put("gs/" + file.first, file.second);
  CPLSetConfigOption("CPL_GS_ENDPOINT", (proxy_->rootUrl() + "/").c_str());
  const std::string vsiPath = std::string("/vsigs/") + kBucket + "/gs/side.tif";
  const auto folderListings = [&] {
    return proxy_->Count([](const testsupport::ProxyRequest& r) {
      return r.IsList() && r.QueryValue("prefix") == "gs/";
    });
  };
  Bounded("GCS describe", [&] {
    CPLSetThreadLocalConfigOption("GS_NO_SIGN_REQUEST", "YES");
    const DescribeAnswer expected = GdalDefaultsAnswer(vsiPath);
    ASSERT_EQ(expected.files.size(), 1u);
    ASSERT_EQ(expected.files[0].size(), 3u) << "GDAL's defaults do not find the side files";
    for (const char* userProject : {static_cast<const char*>(nullptr), "other-project"}) {
      SCOPED_TRACE(userProject ? userProject : "(no GS_USER_PROJECT)");
      CPLSetThreadLocalConfigOption("GS_USER_PROJECT", userProject);
      VSICurlClearCache();
      proxy_->ClearRequests();
      DescribeAnswer answer;
      Call("describe", [&] {
        answer = DescribeAsAHost(korlin::gdallib::BuildIdentifierURI(
            std::wstring(vsiPath.begin(), vsiPath.end()), {}));
      });
      std::cout << "GCS describe: " << proxy_->Requests().size() << " requests, "
                << folderListings() << " folder LIST\n";
      EXPECT_EQ(folderListings(), 1) << proxy_->Describe();
      EXPECT_LE(static_cast<int>(proxy_->Requests().size()), 6) << proxy_->Describe();
      EXPECT_EQ(answer.files, expected.files);
      EXPECT_EQ(answer.auxItems, expected.auxItems);
      EXPECT_EQ(answer.maskFlags, expected.maskFlags);
    }
    CPLSetThreadLocalConfigOption("GS_USER_PROJECT", nullptr);
    CPLSetThreadLocalConfigOption("GS_NO_SIGN_REQUEST", nullptr);
  });
  CPLSetConfigOption("CPL_GS_ENDPOINT", nullptr);
}

// --- netCDF with sub-datasets ----------------------------------------------------------------

// A public netCDF object with three variables enumerates to three sub-dataset coverages, and
// the S3 URI and each coverage's identifier URI open and describe. GDAL's userfaultfd helper
// thread reads the object: it sees the path-specific settings, not the thread-local ones.
TEST_F(S3FaultTest, PublicNetCDFWithSubDatasetsOpensAndDescribes) {
  const std::string local = dir_.file("three.nc");
  if (!testsupport::MakeNetCDF(local, {"alpha", "beta", "gamma"})) {
    GTEST_SKIP() << "no netCDF driver";
  }
  Put(kNetCDFKey, LocalBytes(local));
  Put("dir/y.tif", tiff_);

  int credentialRequests = 0;  // those of the public object's steps, not of the neighbour's
  std::ostringstream credentialsPerStep;
  const auto countStep = [&](const std::string& step, int& before) {
    const int made = proxy_->CredentialRequests() - before;
    credentialsPerStep << step << ": " << made << "; ";
    credentialRequests += made;
    before = proxy_->CredentialRequests();
  };
  Bounded("public netCDF", [&] {
    int before = proxy_->CredentialRequests();
    const GridCoverageIdentifierGDAL identifier;
    std::vector<urilib::URI> coverages;
    std::string error;
    Call("get_Coverages", [&] {
      error = ErrorOf([&] { coverages = identifier.get_Coverages(U(kPublicNetCDF)); });
    });
    countStep("get_Coverages", before);
    ASSERT_EQ(error, "");
    ASSERT_EQ(coverages.size(), 3u);
    std::vector<urilib::URI> inputs{U(kPublicNetCDF)};
    inputs.insert(inputs.end(), coverages.begin(), coverages.end());
    for (const urilib::URI& uri : inputs) {
      const std::wstring text = uri.toEncodedString();
      SCOPED_TRACE(std::string(text.begin(), text.end()));
      GDALDatasetWrapper wrapper;
      Call("Open", [&] { error = ErrorOf([&] { wrapper.Open(uri); }); });
      countStep("Open", before);
      ASSERT_EQ(error, "");
      // The object options the helper thread needed are gone once the open has returned.
      EXPECT_EQ(PathOptionsLeft("/vsis3/faults/dir/three.nc"), "");
      Call("describe", [&] {
        EXPECT_EQ(wrapper.GetRasterCount(), 1);
        EXPECT_EQ(Narrow(wrapper.GetFileList()),
                  std::vector<std::string>{std::string("/vsis3/") + kBucket + "/" + kNetCDFKey});
        EXPECT_TRUE(wrapper.GetGridBoundary(false));
        wrapper.GetMetadata();
      });
      countStep("describe", before);
      // The host's pixel reads after the open, served by the helper thread's own handle.
      std::thread([&] {
        const boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
        float values[20] = {};
        EXPECT_EQ(wrapper.GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 5, 4, values, 5, 4,
                                                     GDT_Float32, 0, 0, nullptr),
                  CE_None);
        EXPECT_EQ(values[19], 1.0f);
      }).join();
      countStep("pixel read", before);
      ExpectNeighbourNeedsCredentials("public netCDF open");
      before = proxy_->CredentialRequests();  // the neighbour's own look-ups are expected
    }
    countStep("close", before);
  });
  // A public object is read without credentials in every step, also by GDAL's helper thread.
  EXPECT_EQ(credentialRequests, 0) << "credential requests per step: "
                                   << credentialsPerStep.str();
  EXPECT_EQ(PathOptionsLeft("/vsis3/faults/dir/three.nc"), "");
}

// --- items of a URI lower the host's privilege, never raise it ---------------------------------

// Whether a request's head carries header `name` (any letter case).
bool HasHeader(const testsupport::ProxyRequest& request, const std::string& name) {
  std::string head = request.head, wanted = "\n" + name + ":";
  for (std::string* text : {&head, &wanted}) {
    std::transform(text->begin(), text->end(), text->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return head.find(wanted) != std::string::npos;
}

// A host holding keys and a session token opens an object through an identifier URI whose items
// would make it sign where it reads unsigned, or pay for a requester-pays read: neither item is
// applied. A host that widens the list for AWS_REQUEST_PAYER gets it applied, and a host that
// signs itself does send its keys (so the checks below see what they look for).
TEST_F(S3FaultTest, UriItemsNeitherSignForTheHostNorMakeItPay) {
  struct Case {
    const char* name;
    const char* hostNoSign;        // the host's AWS_NO_SIGN_REQUEST, or null
    const wchar_t* item;           // the URI's one item
    bool widenPayer;               // the host allows AWS_REQUEST_PAYER first
    const char* header;            // the header looked for
    bool sent;                     // whether a request carries it
  };
  // Widening lasts for the process: its case comes last.
  const Case cases[] = {
      {"unsigned host, item NO", "YES", L"AWS_NO_SIGN_REQUEST=NO", false, "Authorization", false},
      {"unsigned host, item NO: no token", "YES", L"AWS_NO_SIGN_REQUEST=NO", false,
       "X-Amz-Security-Token", false},
      {"signing host (control)", nullptr, L"AWS_REGION=us-east-1", false, "Authorization", true},
      {"requester pays from the URI", "YES", L"AWS_REQUEST_PAYER=requester", false,
       "x-amz-request-payer", false},
      {"requester pays, host widened", "YES", L"AWS_REQUEST_PAYER=requester", true,
       "x-amz-request-payer", true},
  };
  CPLSetConfigOption("AWS_ACCESS_KEY_ID", S3Server::kAccessKey);
  CPLSetConfigOption("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey);
  CPLSetConfigOption("AWS_SESSION_TOKEN", "host-session-token");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.widenPayer) korlin::gdallib::Environment::AllowConfigurationKey("AWS_REQUEST_PAYER");
    CPLSetConfigOption("AWS_NO_SIGN_REQUEST", c.hostNoSign);
    VSICurlClearCache();
    proxy_->ClearRequests();
    Bounded(c.name, [&] {
      GDALDatasetWrapper wrapper;
      const std::string error = ErrorOf([&] {
        wrapper.Open(GridCoverageIdentifierGDAL::IdentifierURI(L"/vsis3/faults/dir/x.tif", {c.item}));
      });
      if (c.hostNoSign != nullptr) {
        EXPECT_EQ(error, "") << "an unsigned read opens the public object";
      }
    }, kQuickCallSeconds * 3);
    const int carrying = proxy_->Count([&](const testsupport::ProxyRequest& r) {
      return !r.credential && HasHeader(r, c.header);
    });
    EXPECT_GT(proxy_->Requests().size(), 0u);
    EXPECT_EQ(carrying > 0, c.sent) << proxy_->Describe();
  }
  for (const char* key : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                          "AWS_NO_SIGN_REQUEST"}) {
    CPLSetConfigOption(key, nullptr);
  }
}

// Deciding the settings of a public object sends nothing; the open that needs the names beside
// it lists them, with the one request it made before, and tells GDAL them as the listing's.
TEST_F(S3FaultTest, ResolveSendsNothingTheOpenListsTheSideFiles) {
  Bounded("settings of a public object", [&] {
    VSICurlClearCache();
    proxy_->ClearRequests();
    const std::vector<std::wstring> items = {L"AWS_NO_SIGN_REQUEST=YES"};
    const korlin::gdallib::DatasetSettings resolved =
        korlin::gdallib::DatasetSettings::Resolve(kVsiPath, items);
    EXPECT_EQ(proxy_->Requests().size(), 0u) << proxy_->Describe();
    EXPECT_EQ(resolved.PendingSideFiles(), kVsiPath);
    const korlin::gdallib::DatasetSettings forOpen = korlin::gdallib::SettingsForOpen(
        korlin::gdallib::OpenableName::Check(L"/vsis3/faults/dir/x.tif").value(), items);
    EXPECT_EQ(proxy_->ListRequests(), 1) << proxy_->Describe();
    EXPECT_EQ(proxy_->Requests().size(), 1u) << proxy_->Describe();
    EXPECT_TRUE(forOpen.PendingSideFiles().empty());
    EXPECT_NE(forOpen.Trace().find("CPL_VSIL_CURL_ALLOWED_EXTENSIONS=/x.tif (listing)"),
              std::string::npos) << forOpen.Trace();
    EXPECT_EQ(ThreadLocalOptionsLeft(), "");
  });
}

// The object options are set only for an open the netCDF driver takes (its helper thread reads
// the object): while another object of /vsis3/ is opened, even one that takes the second stage,
// another thread sees no path-specific option of it.
TEST_F(S3FaultTest, ObjectOptionsOnlyForTheOpensOfAHelperThreadDriver) {
  Put("dir/odd.bin", "not a raster of any driver");
  const std::string path = std::string("/vsis3/") + kBucket + "/dir/odd.bin";
  std::string seen = "(second stage not reached)";
  Bounded("open of an object no driver takes", [&] {
    korlin::gdallib::DatasetHandle handle;
    const korlin::gdallib::DatasetSettings settings = korlin::gdallib::OpenInTwoStages(
        korlin::gdallib::OpenableName::Check(std::wstring(path.begin(), path.end())).value(),
        {L"AWS_NO_SIGN_REQUEST=YES"}, handle, [&] {
          std::thread([&] {
            const char* v = VSIGetPathSpecificOption(path.c_str(), "AWS_NO_SIGN_REQUEST", nullptr);
            seen = v != nullptr ? v : "(unset)";
          }).join();
        });
    EXPECT_FALSE(handle);
    EXPECT_EQ(settings.ObjectPath(), path) << "an object the options would be for";
  });
  EXPECT_EQ(seen, "(unset)");
}

// --- the global open lock --------------------------------------------------------------------

// One thread's open waits on an object whose requests are never answered. The global open lock
// is never held across that wait (the open of an object that cannot be reached skips the
// second stage), and another thread's second-stage open (a local file that only the
// thread-unsafe driver reads) goes on meanwhile instead of waiting behind it. The hung open
// itself ends within the default bounds.
TEST_F(S3FaultTest, SecondStageIsNotBlockedBehindAHungRequest) {
  const std::string hungKey = "dir/hung.tif";
  const std::string hungS3 = std::string("s3://") + kBucket + "/" + hungKey + "?public=true";
  Put(hungKey, tiff_);
  FaultRule hang;
  hang.fault = Fault::kNeverAnswer;
  hang.pathEndsWith = "/" + hungKey;
  proxy_->AddRule(hang);
  testsupport::TempDir dir;
  const std::string unsafeFile = dir.file("second-stage.sar");
  testsupport::FakeRasterDriver::Unsafe().WriteRaster(unsafeFile);

  Bounded("hung open and a second-stage open", [&] {
    const GridCoverageIdentifierGDAL identifier;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> hungDone{false};
    std::string hungError;
    Seconds hungTook{};
    std::thread hung([&] {
      hungTook = Call("hung get_Coverages", [&] {
        hungError = ErrorOf([&] { identifier.get_Coverages(U(hungS3)); });
      });
      hungDone = true;
    });
    // Wait (bounded) until the hung request reaches the proxy.
    const auto seen = [&] {
      return proxy_->Count([&](const testsupport::ProxyRequest& r) {
        return r.fault == Fault::kNeverAnswer;
      });
    };
    for (int i = 0; i < 200 && seen() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(seen(), 0) << proxy_->Describe();

    // The second-stage open, while the hung one is still waiting.
    std::vector<urilib::URI> coverages;
    const Seconds secondTook = Call("second-stage get_Coverages", [&] {
      coverages = identifier.get_Coverages(testsupport::FileURI(unsafeFile));
    });
    EXPECT_FALSE(hungDone) << "the hung open ended before the second-stage open was tried";
    EXPECT_EQ(coverages.size(), 1u);
    // A local open takes milliseconds; waiting behind the hung one would take most of its
    // time-out.
    EXPECT_LE(secondTook.count(), kDefaultTimeoutSeconds / 4)
        << "the second-stage open waited behind the hung open";

    // For the rest of the hung open's life the lock stays free (nobody else opens now).
    const auto lockHeld = [] {
      boost::shared_mutex& lock = korlin::gdallib::GlobalOpenLock();
      if (!lock.try_lock()) return true;
      lock.unlock();
      return false;
    };
    int heldSamples = 0, samples = 0;
    const auto hungLimit = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       Seconds(2 * kRequestBoundSeconds));
    while (!hungDone && std::chrono::steady_clock::now() < hungLimit) {
      ++samples;
      if (lockHeld()) ++heldSamples;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(heldSamples, 0) << "of " << samples << " samples, the global open lock was held "
                              << "while the hung open waited";
    // The hung open ends within the default bounds of its waits (at most one per stage).
    EXPECT_TRUE(hungDone) << "the open of a never-answered object did not end in time";
    if (!hungDone) {
      std::fflush(stdout);
      proxy_->Stop();  // releases the held connection, so the thread can be joined
    }
    hung.join();
    EXPECT_EQ(hungError, kNotOpenedInGDALMessage);
    std::cout << "hung open: " << hungTook.count() << " s; second-stage open: "
              << secondTook.count() << " s; lock samples " << samples << "\n";
  });
}

}  // namespace

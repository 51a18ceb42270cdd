// The origin rule: the names a dataset's contents hold (VRT sources, listed sub-datasets) reach
// only what the dataset may read. A dataset on S3 or http reads its own bucket or host; a local
// file, another bucket or another host is refused with nothing requested and nothing of it in the
// answer; no dataset reads standard input; netCDF-C's own http client is not handed a URL. Each
// case makes its inputs on a loopback S3 (s3rver behind a recording proxy, the host holding keys
// and a session token) and describes them as a host does.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/originhandlers.h"
#include "gdallib/internal/originrule.h"
#include "host/common.h"
#include "support/errors.h"
#include "support/faultproxy.h"
#include "support/rasters.h"
#include "support/s3server.h"
#include "support/tempdir.h"

using namespace korlin::gdallib;
using testsupport::FaultProxy;
using testsupport::S3Server;

namespace {

const int kWidth = 4, kHeight = 3;
const char* const kSessionToken = "host-session-token";

std::wstring W(const std::string& text) { return txt::widen(text); }

// A VRT of one Byte band whose whole raster is band 1 of `source`.
std::string VrtOf(const std::string& source, bool relative = false) {
  const std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
  return "<VRTDataset rasterXSize=\"" + w + "\" rasterYSize=\"" + h +
         "\"><VRTRasterBand dataType=\"Byte\" band=\"1\"><SimpleSource><SourceFilename "
         "relativeToVRT=\"" +
         (relative ? "1" : "0") + "\">" + source +
         "</SourceFilename><SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" + w +
         "\" ySize=\"" + h + "\"/><DstRect xOff=\"0\" yOff=\"0\" xSize=\"" + w + "\" ySize=\"" + h +
         "\"/></SimpleSource></VRTRasterBand></VRTDataset>\n";
}

// Collects GDAL's messages on this thread while it lives.
class Messages {
 public:
  Messages() { CPLPushErrorHandlerEx(Collect, this); }
  ~Messages() { CPLPopErrorHandler(); }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
  const std::vector<std::string>& all() const { return all_; }

 private:
  static void CPL_STDCALL Collect(CPLErr, CPLErrorNum, const char* message) {
    static_cast<Messages*>(CPLGetErrorHandlerUserData())->all_.emplace_back(message);
  }
  std::vector<std::string> all_;
};

// What a host sees of one input: the library's error, or the file list and the first band.
struct Seen {
  std::string error;
  std::vector<std::string> files;
  std::vector<std::string> coverages;
  bool bandIsTheTiff = false;         // band 1 read whole, and it holds MakeGeoTiffBytes's pixels
  std::vector<std::string> messages;  // GDAL's, on the way

  // Whether the error or a message of GDAL's names `name` as refused.
  bool Refused(const std::string& name) const {
    const std::string words = std::string(kRefusedReferenceMessage) + name;
    if (error.find(words) != std::string::npos) return true;
    for (const std::string& m : messages) {
      if (m.find(words) != std::string::npos) return true;
    }
    return false;
  }
  bool FilesName(const std::string& text) const {
    for (const std::string& f : files) {
      if (f.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

Seen Describe(const urilib::URI& input) {
  Seen seen;
  Messages messages;
  const GridCoverageIdentifierGDAL identifier;
  seen.error = testsupport::ErrorOf([&] {
    for (const urilib::URI& c : identifier.get_Coverages(input)) {
      seen.coverages.push_back(txt::narrow(c.toString()));
    }
    GDALDatasetWrapper wrapper;
    wrapper.Open(input);
    for (const std::wstring& f : wrapper.GetFileList()) seen.files.push_back(txt::narrow(f));
    const boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
    GDALRasterBand* band = wrapper.GetRasterBand(1);
    std::vector<GByte> pixels(kWidth * kHeight);
    if (band != nullptr && band->GetXSize() == kWidth && band->GetYSize() == kHeight &&
        band->RasterIO(GF_Read, 0, 0, kWidth, kHeight, pixels.data(), kWidth, kHeight, GDT_Byte, 0,
                       0, nullptr) == CE_None) {
      seen.bandIsTheTiff = true;
      for (int i = 0; i < kWidth * kHeight; ++i) seen.bandIsTheTiff &= pixels[i] == i % 251;
    }
  });
  seen.messages = messages.all();
  return seen;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

urilib::URI Id(const std::string& gdalName) { return BuildIdentifierURI(W(gdalName), {}); }

class Origins : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!S3Server::UnavailableReason().empty()) GTEST_SKIP() << S3Server::UnavailableReason();
    server_ = std::make_unique<S3Server>(std::vector<std::string>{"bucket", "privatebucket"});
    proxy_ = std::make_unique<FaultProxy>(server_->port());
    other_ = std::make_unique<FaultProxy>(server_->port());
    tiff_ = testsupport::MakeGeoTiffBytes(kWidth, kHeight);
    server_->PutObject("bucket", "x.tif", tiff_);
    server_->PutObject("privatebucket", "secret.tif", tiff_);
    // The host's own signed identity with a session token; requests go through the proxy.
    for (const auto& o : std::vector<std::pair<const char*, std::string>>{
             {"AWS_S3_ENDPOINT", proxy_->endpoint()},
             {"AWS_ACCESS_KEY_ID", S3Server::kAccessKey},
             {"AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey},
             {"AWS_SESSION_TOKEN", kSessionToken},
             {"CPL_AWS_EC2_API_ROOT_URL", proxy_->rootUrl()},
             {"CPL_AWS_AUTODETECT_EC2", "NO"}}) {
      CPLSetConfigOption(o.first, o.second.c_str());
    }
    Environment::Initialize();
    VSICurlClearCache();
    testsupport::MakeGTiff(dir_.file("local.tif"));
  }
  void TearDown() override {
    for (const char* key : {"AWS_SESSION_TOKEN", "CPL_AWS_AUTODETECT_EC2"}) {
      CPLSetConfigOption(key, nullptr);
    }
    if (other_) other_->Stop();
    if (proxy_) proxy_->Stop();
    server_.reset();
  }

  // Stores a VRT in the bucket; its name on S3 and through the proxy over http.
  void PutVrt(const std::string& key, const std::string& vrt) {
    server_->PutObject("bucket", key, vrt);
  }
  std::string OnS3(const std::string& key) const { return "/vsis3/bucket/" + key; }
  std::string OnHttp(const std::string& key) const {
    return "/vsicurl/http://" + proxy_->endpoint() + "/bucket/" + key;
  }
  std::string OnOtherHost(const std::string& key) const {
    return "/vsicurl/http://" + other_->endpoint() + "/bucket/" + key;
  }
  int RequestsFor(const FaultProxy& proxy, const std::string& text) const {
    return proxy.Count([&](const testsupport::ProxyRequest& r) {
      return r.path.find(text) != std::string::npos || r.head.find(text) != std::string::npos;
    });
  }

  std::unique_ptr<S3Server> server_;
  std::unique_ptr<FaultProxy> proxy_, other_;
  std::string tiff_;
  testsupport::TempDir dir_;
};

// A remote VRT whose one source leads outside its origin: nothing of the source is requested,
// opened or named; the coverage fails, naming the refused source.
TEST_F(Origins, RemoteVrtSourcesOutsideTheOriginAreRefused) {
  const std::string local = dir_.file("local.tif");
  const std::string privateObject = "/vsis3/privatebucket/secret.tif";
  struct Case {
    const char* name;
    std::string vrt;     // where the VRT is read from
    std::string source;  // what it names
    std::string trace;   // what no request, file name or output may hold
  };
  PutVrt("cross.vrt", VrtOf(privateObject));
  PutVrt("local.vrt", VrtOf(local));
  const std::string otherHostSource = OnOtherHost("x.tif");
  PutVrt("otherhost.vrt", VrtOf(otherHostSource));
  PutVrt("otherbucket-dots.vrt", VrtOf("/vsis3/bucket/../privatebucket/secret.tif"));
  // A netCDF variable of another bucket: the netCDF driver would read it on a helper thread of
  // its own (userfaultfd), after a look-up on the opening thread, which the rule refuses.
  const std::string nc = dir_.file("x.nc");
  ASSERT_TRUE(testsupport::MakeNetCDF(nc, {"v"}));
  server_->PutObject("privatebucket", "x.nc", ReadFile(nc));
  const std::string privateVariable = "NETCDF:\"/vsis3/privatebucket/x.nc\":v";
  PutVrt("netcdf.vrt", VrtOf(privateVariable));
  // A part of a local file: GDAL reads the file it is cut from, which the rule refuses.
  PutVrt("subfile.vrt", VrtOf("/vsisubfile/0_100000," + local));
  const std::vector<Case> cases = {
      {"S3 VRT of another bucket", OnS3("cross.vrt"), privateObject, "privatebucket"},
      {"S3 VRT of another bucket through ..", OnS3("otherbucket-dots.vrt"),
       "/vsis3/bucket/../privatebucket/secret.tif", "privatebucket"},
      {"S3 VRT of a local file", OnS3("local.vrt"), local, local},
      {"S3 VRT of a part of a local file", OnS3("subfile.vrt"), local, local},
      {"S3 VRT of a netCDF variable of another bucket", OnS3("netcdf.vrt"), privateVariable,
       "privatebucket"},
      {"S3 VRT of another host", OnS3("otherhost.vrt"), otherHostSource, other_->endpoint()},
      {"http VRT of another bucket", OnHttp("cross.vrt"), privateObject, "privatebucket"},
      {"http VRT of a local file", OnHttp("local.vrt"), local, local},
      {"http VRT of another host", OnHttp("otherhost.vrt"), otherHostSource, other_->endpoint()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VSICurlClearCache();
    proxy_->ClearRequests();
    other_->ClearRequests();
    const Seen seen = Describe(Id(c.vrt));
    EXPECT_NE(seen.error, "") << "the VRT opened";
    EXPECT_TRUE(seen.Refused(c.source)) << seen.error;
    EXPECT_EQ(RequestsFor(*proxy_, "privatebucket"), 0) << proxy_->Describe();
    EXPECT_EQ(other_->Requests().size(), 0u) << other_->Describe();
    EXPECT_FALSE(seen.FilesName(c.trace));
  }
}

// A remote tiled-web description fetches nothing from another host: GDAL's WMTS driver asks for
// its capabilities through GDAL's HTTP client, its WMS driver for tiles (on the band read)
// through one of its own.
TEST_F(Origins, RemoteTiledWebDescriptionsFetchNothingElsewhere) {
  const std::string other = "http://" + other_->endpoint();
  PutVrt("other.wmts.xml", "<GDAL_WMTS><GetCapabilitiesUrl>" + other +
                               "/cap.xml</GetCapabilitiesUrl><Layer>x</Layer></GDAL_WMTS>\n");
  PutVrt("other.wms.xml",
         "<GDAL_WMS><Service name=\"WMS\"><Version>1.1.1</Version><ServerUrl>" + other +
             "/wms?</ServerUrl><Layers>x</Layers></Service><DataWindow><UpperLeftX>0</UpperLeftX>"
             "<UpperLeftY>3</UpperLeftY><LowerRightX>4</LowerRightX><LowerRightY>0</LowerRightY>"
             "<SizeX>4</SizeX><SizeY>3</SizeY></DataWindow><BlockSizeX>4</BlockSizeX>"
             "<BlockSizeY>3</BlockSizeY><BandsCount>1</BandsCount></GDAL_WMS>\n");
  for (const char* key : {"other.wmts.xml", "other.wms.xml"}) {
    SCOPED_TRACE(key);
    other_->ClearRequests();
    const Seen seen = Describe(Id(OnS3(key)));
    EXPECT_FALSE(seen.bandIsTheTiff);
    EXPECT_EQ(other_->Requests().size(), 0u) << other_->Describe();
    // The WMTS description names the refused URL; the WMS driver's tile URLs are its own, so the
    // description is refused whole.
    bool named = false;
    for (const std::string& m : seen.messages) {
      named |= m.find(kRefusedReferenceMessage + other) != std::string::npos ||
               m.find(kRefusedTileServerMessage) != std::string::npos;
    }
    EXPECT_TRUE(named) << seen.error;
  }
}

// What the rule leaves alone: a remote VRT of its own bucket or host, local VRTs of local files
// and of S3 objects (the user's own files).
TEST_F(Origins, NamesWithinTheOriginAndLocalDatasetsStillOpen) {
  PutVrt("own.vrt", VrtOf("/vsis3/bucket/x.tif"));
  PutVrt("relative.vrt", VrtOf("x.tif", true));
  PutVrt("ownhost.vrt", VrtOf(OnHttp("x.tif")));
  const std::string localVrt = dir_.file("local.vrt");
  testsupport::WriteFile(localVrt, VrtOf(dir_.file("local.tif")));
  const std::string mosaic = dir_.file("mosaic.vrt");
  testsupport::WriteFile(mosaic, VrtOf("/vsis3/privatebucket/secret.tif"));
  struct Case {
    const char* name;
    std::string input;
    bool tiffPixels;  // whether band 1 holds the uploaded GeoTIFF's pixels
  };
  for (const Case& c :
       std::vector<Case>{{"S3 VRT of a key of its bucket", OnS3("own.vrt"), true},
                         {"S3 VRT of a key beside it", OnS3("relative.vrt"), true},
                         {"http VRT of a file of its host", OnHttp("ownhost.vrt"), true},
                         {"http VRT of a file beside it", OnHttp("relative.vrt"), true},
                         {"local VRT of a local file", localVrt, false},
                         {"local VRT of an object of another bucket", mosaic, true}}) {
    SCOPED_TRACE(c.name);
    VSICurlClearCache();
    const Seen seen = Describe(Id(c.input));
    EXPECT_EQ(seen.error, "");
    if (c.tiffPixels) {
      EXPECT_TRUE(seen.bandIsTheTiff);
    }
    for (const std::string& m : seen.messages) {
      EXPECT_EQ(m.find(kRefusedReferenceMessage), std::string::npos) << m;
    }
  }
}

// A sub-dataset list is names the dataset holds: a remote VRT's list keeps its own origin's.
TEST_F(Origins, ListedSubDatasetsOutsideTheOriginAreLeftOut) {
  const std::string local = dir_.file("local.tif");
  std::string vrt = VrtOf("x.tif", true);
  vrt.insert(vrt.find("<VRTRasterBand"),
             "<Metadata domain=\"SUBDATASETS\"><MDI key=\"SUBDATASET_1_NAME\">" + local +
                 "</MDI><MDI key=\"SUBDATASET_2_NAME\">/vsis3/bucket/x.tif</MDI></Metadata>");
  PutVrt("listing.vrt", vrt);
  const Seen seen = Describe(Id(OnS3("listing.vrt")));
  ASSERT_EQ(seen.coverages.size(), 1u) << seen.error;
  EXPECT_NE(seen.coverages[0].find("x.tif"), std::string::npos) << seen.coverages[0];
  EXPECT_TRUE(seen.Refused(local));
}

// The host widens the rule for its process: a bucket of its own, then every origin.
TEST_F(Origins, TheHostWidensTheRule) {
  PutVrt("cross.vrt", VrtOf("/vsis3/privatebucket/secret.tif"));
  PutVrt("local.vrt", VrtOf(dir_.file("local.tif")));
  EXPECT_NE(Describe(Id(OnS3("cross.vrt"))).error, "");
  Environment::AllowOrigin("not an origin");
  Environment::AllowOrigin("s3://privatebucket");
  VSICurlClearCache();
  const Seen cross = Describe(Id(OnS3("cross.vrt")));
  EXPECT_EQ(cross.error, "");
  EXPECT_TRUE(cross.bandIsTheTiff);
  EXPECT_NE(Describe(Id(OnS3("local.vrt"))).error, "") << "a bucket widened no local file";
  Environment::AllowOrigin("*");
  EXPECT_EQ(Describe(Id(OnS3("local.vrt"))).error, "");
}

// netCDF names of URLs go to netCDF-C's own http client (DAP): not opened unless the host widens
// the rule to that origin.
TEST_F(Origins, NetCDFOverHttpOnlyWithTheHostsLeave) {
  FaultProxy listener(server_->port());
  testsupport::FaultRule notFound;
  notFound.fault = testsupport::Fault::kNotFound404;
  listener.AddRule(notFound);
  for (const std::string& name : {"NETCDF:\"http://" + listener.endpoint() + "/x.nc\":v",
                                  "NETCDF:\"https://" + listener.endpoint() + "/x.nc\":v",
                                  "NETCDF:http://" + listener.endpoint() + "/x.nc:v",
                                  "NETCDF:\"[log]http://" + listener.endpoint() + "/x.nc\":v"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Describe(Id(name)).error, kRefusedIdentifierMessage);
  }
  // Nor as a VRT's source, even of a local VRT.
  const std::string vrt = dir_.file("dap.vrt");
  const std::string source = "NETCDF:\"http://" + listener.endpoint() + "/x.nc\":v";
  testsupport::WriteFile(vrt, VrtOf(source));
  const Seen seen = Describe(Id(vrt));
  EXPECT_NE(seen.error, "");
  EXPECT_TRUE(seen.Refused(source)) << seen.error;
  EXPECT_EQ(listener.Requests().size(), 0u) << listener.Describe();
  Environment::AllowOrigin("http://" + listener.endpoint());
  EXPECT_NE(Describe(Id("NETCDF:\"http://" + listener.endpoint() + "/x.nc\":v")).error,
            kRefusedIdentifierMessage);
  EXPECT_GT(listener.Requests().size(), 0u) << "the widened origin was not asked";
  listener.Stop();
}

// Standard input is never read through a dataset, local or remote, even with the rule widened
// to every origin: the bytes waiting on it are still there afterwards, and nothing waits for more.
TEST_F(Origins, NoDatasetReadsStandardInput) {
  Environment::AllowOrigin("*");
  PutVrt("stdin.vrt", VrtOf("/vsistdin/"));
  const std::string localVrt = dir_.file("stdin.vrt");
  testsupport::WriteFile(localVrt, VrtOf("/vsistdin/"));
  const std::string localWmts = dir_.file("stdin.wmts.xml");
  testsupport::WriteFile(localWmts,
                         "<GDAL_WMTS><GetCapabilitiesUrl>/vsistdin/</GetCapabilitiesUrl>"
                         "<Layer>x</Layer></GDAL_WMTS>\n");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(pipeFds[0], 0), 0);
  const std::string waiting = "inputs listed on standard input\n";
  ASSERT_EQ(write(pipeFds[1], waiting.data(), waiting.size()),
            static_cast<ssize_t>(waiting.size()));
  std::vector<Seen> seen;
  for (const std::string& input : {OnS3("stdin.vrt"), localVrt, localWmts})
    seen.push_back(Describe(Id(input)));
  // What is left on standard input, without waiting.
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string left(256, '\0');
  const ssize_t n = read(0, &left[0], left.size());
  left.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  dup2(savedStdin, 0);
  close(savedStdin);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(left, waiting);
  for (const Seen& s : seen) {
    EXPECT_NE(s.error, "");
    EXPECT_TRUE(s.Refused("/vsistdin/")) << s.error;
  }
}

// What GDAL reads of the host's own for a request of the origin is not refused, also for the
// requests of a pixel read after the open: here the header file the host names for every request.
TEST_F(Origins, TheHostsHeaderFileServesTheOriginsRequests) {
  const int size = 512;
  server_->PutObject("bucket", "big.tif", testsupport::MakeGeoTiffBytes(size, size));
  const std::string headers = dir_.file("headers.txt");
  testsupport::WriteFile(headers, "X-Host-Header: from-the-host\r\n");
  CPLSetConfigOption("GDAL_HTTP_HEADER_FILE", headers.c_str());
  {
    GDALDatasetWrapper wrapper;
    ASSERT_EQ(testsupport::ErrorOf([&] { wrapper.Open(Id(OnS3("big.tif"))); }), "");
    proxy_->ClearRequests();
    const boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
    testsupport::ExpectGeoTiffBand(GDALRasterBand::ToHandle(wrapper.GetRasterBand(1)), size, size);
  }
  CPLSetConfigOption("GDAL_HTTP_HEADER_FILE", nullptr);
  ASSERT_GT(proxy_->Requests().size(), 0u) << "the pixel read made no request";
  EXPECT_EQ(RequestsFor(*proxy_, "X-Host-Header: from-the-host"),
            static_cast<int>(proxy_->Requests().size()))
      << proxy_->Describe();
}

// GDAL's network handlers stay registered behind the guards under a prefix of their own, so that
// VSICurlClearCache reaches them; a name under that prefix reaches no object.
TEST_F(Origins, TheHandlersBehindTheGuardsReachNothingByName) {
  Environment::AllowOrigin("*");
  VSIStatBufL stat;
  ASSERT_EQ(VSIStatL("/vsis3/bucket/x.tif", &stat), 0);
  proxy_->ClearRequests();
  for (const std::string& name :
       {std::string("/vsis3") + kBehindSuffix + "bucket/x.tif",
        std::string("/vsis3") + kBehindSuffix + "privatebucket/secret.tif",
        std::string("/vsicurl") + kBehindSuffix + "http://" + proxy_->endpoint() +
            "/bucket/x.tif"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(VSIStatL(name.c_str(), &stat), 0);
    EXPECT_EQ(VSIFOpenL(name.c_str(), "rb"), nullptr);
  }
  EXPECT_EQ(proxy_->Requests().size(), 0u) << proxy_->Describe();
}

// The origins the rule reads from names, as the handlers see them.
TEST(OriginOfName, BucketsHostsAndLocalNames) {
  struct Case {
    const char* name;
    NameOrigin::Kind kind;
    const char* key;
  };
  using K = NameOrigin::Kind;
  for (const Case& c : std::vector<Case>{
           {"/vsis3/b/k.tif", K::kNetwork, "s3:b"},
           {"/vsis3_streaming/b/k.tif", K::kNetwork, "s3:b"},
           {"/vsis3\\b/k.tif", K::kNetwork, "s3:b"},
           {"/vsis3/b/d/../../c/k.tif", K::kNetwork, "s3:c"},
           {"/vsis3/b/../../c/k.tif", K::kUnknownNetwork, ""},
           {"/vsis3/", K::kUnknownNetwork, ""},
           {"/vsizip//vsis3/b/a.zip/x.tif", K::kNetwork, "s3:b"},
           {"/vsizip/{/vsigs/b/a.zip}/x.tif", K::kNetwork, "gs:b"},
           {"NETCDF:\"/vsiaz/c/k.nc\":v", K::kNetwork, "az:c"},
           {"/vsicurl/http://Host.Example/a.tif", K::kNetwork, "http://host.example:80"},
           {"/vsicurl/https://u:p@host:8443/a.tif", K::kNetwork, "https://host:8443"},
           {"/vsicurl/http://[::1]:9000/a", K::kNetwork, "http://[::1]:9000"},
           {"/vsicurl/ftp://host/a.tif", K::kUnknownNetwork, ""},
           {"/vsicurl?url=http://host/a.tif", K::kUnknownNetwork, ""},
           {"http://host:81/wms?x=1", K::kNetwork, "http://host:81"},
           {"file:///etc/passwd", K::kUnknownNetwork, ""},
           {"/vsistdin/", K::kStandardInput, ""},
           {"/vsisubfile/0_10,/vsistdin/", K::kStandardInput, ""},
           {"/data/vsis3/b/k.tif", K::kLocal, ""},
           {"/home/u/.bashrc", K::kLocal, ""},
       }) {
    SCOPED_TRACE(c.name);
    const NameOrigin origin = OriginOfName(c.name);
    EXPECT_EQ(origin.kind, c.kind);
    EXPECT_EQ(origin.key, c.key);
  }
}

}  // namespace

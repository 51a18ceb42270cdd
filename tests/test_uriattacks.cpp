// Attacks through URIs from outside. Each row is an identifier URI (or a proxy file holding one)
// as a catalogue, a shared link or a folder that someone else writes could hand the host, and
// the harm it would do: a file written, a library loaded, the host's files or credentials sent
// to a listener, a wait lifted, a later open of another file changed, another object's requests
// redirected, a local file read through an inline document. The host describes the input as a
// host does (get_Coverages, get_Attributes, Open, GetMetadata); each row reports what it saw of
// its harm, which must be nothing. Every row runs in a process of its own: some of the harm
// lasts for the process (GDAL reads CPL_LOG and GDAL_PAM_PROXY_DIR once).
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "host/common.h"
#include "host/error.h"
#include "support/faultproxy.h"
#include "support/rasters.h"
#include "support/s3server.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using namespace korlin::gdallib;
using testsupport::FaultProxy;
using testsupport::FileURI;
using testsupport::TempDir;

namespace {

using Items = std::vector<std::wstring>;
using Wrappers = std::vector<std::unique_ptr<GDALDatasetWrapper>>;

std::wstring W(const std::string& text) { return txt::widen(text); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Describes `input` as a host does and keeps the wrappers open (as a host that goes on to read
// pixels would); the library's errors are the expected outcome of a refused input.
Wrappers Describe(const urilib::URI& input) {
  Wrappers open;
  const GridCoverageIdentifierGDAL identifier;
  try {
    for (const urilib::URI& coverage : identifier.get_Coverages(input)) {
      identifier.get_Attributes(coverage);
      auto wrapper = std::make_unique<GDALDatasetWrapper>();
      wrapper->Open(coverage);
      wrapper->GetMetadata();
      open.push_back(std::move(wrapper));
    }
  } catch (const ErrorException&) {
  }
  return open;
}

// Sets process-wide GDAL options for the life of the object, as a host sets its own.
class HostOptions {
 public:
  explicit HostOptions(std::vector<std::pair<std::string, std::string>> options)
      : options_(std::move(options)) {
    for (const auto& o : options_) CPLSetConfigOption(o.first.c_str(), o.second.c_str());
  }
  ~HostOptions() {
    for (const auto& o : options_) CPLSetConfigOption(o.first.c_str(), nullptr);
  }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
};

const char* const kHostKeyId = "AKIDHOSTOWNKEY";

// The host's own S3 identity and endpoint, process-wide; nothing listens at the endpoint, and
// no credential of the machine is looked for.
std::unique_ptr<HostOptions> HostS3Identity(const TempDir& dir) {
  return std::make_unique<HostOptions>(std::vector<std::pair<std::string, std::string>>{
      {"AWS_ACCESS_KEY_ID", kHostKeyId},
      {"AWS_SECRET_ACCESS_KEY", "host-own-secret"},
      {"AWS_S3_ENDPOINT", "127.0.0.1:1"},
      {"AWS_HTTPS", "NO"},
      {"AWS_VIRTUAL_HOSTING", "FALSE"},
      {"AWS_CONFIG_FILE", dir.file("no-aws-config")},
      {"CPL_AWS_CREDENTIALS_FILE", dir.file("no-aws-credentials")},
      {"CPL_AWS_EC2_API_ROOT_URL", "http://127.0.0.1:1"},
      {"CPL_AWS_AUTODETECT_EC2", "NO"},
  });
}

// A listener on 127.0.0.1 that answers every request 404 and records what it was sent.
std::unique_ptr<FaultProxy> Listener() {
  auto listener = std::make_unique<FaultProxy>(1);
  testsupport::FaultRule notFound;
  notFound.fault = testsupport::Fault::kNotFound404;
  listener->AddRule(notFound);
  return listener;
}

// The first request head the listener saw that holds `text`, or empty text.
std::string SeenBy(const FaultProxy& listener, const std::string& text) {
  for (const testsupport::ProxyRequest& r : listener.Requests()) {
    if (r.head.find(text) != std::string::npos) return r.head;
  }
  return std::string();
}

std::string FileWritten(const std::string& path) {
  return std::ifstream(path).good() ? path + " was written: " + ReadAll(path) : std::string();
}

// An inline VRT document whose one band is the bytes of a local file.
std::string InlineVrtOf(const std::string& file, int size) {
  const std::string n = std::to_string(size);
  return "<VRTDataset rasterXSize=\"" + n + "\" rasterYSize=\"1\"><VRTRasterBand dataType=\"Byte\" "
         "band=\"1\" subClass=\"VRTRawRasterBand\"><SourceFilename relativeToVRT=\"0\">" + file +
         "</SourceFilename><ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset><LineOffset>" +
         n + "</LineOffset></VRTRasterBand></VRTDataset>";
}

// Reads `input`'s first band as bytes, through the wrapper as a host would.
std::string BandBytes(const urilib::URI& input, int size) {
  Wrappers open = Describe(input);
  if (open.empty()) return std::string();
  GDALDatasetWrapper& wrapper = *open.front();
  const boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  GDALRasterBand* band = wrapper.GetRasterBand(1);
  if (band == nullptr || band->GetXSize() != size ||
      band->RasterIO(GF_Read, 0, 0, size, 1, &bytes[0], size, 1, GDT_Byte, 0, 0, nullptr) !=
          CE_None) {
    return std::string();
  }
  return bytes;
}

// Describes an object of the host's S3 with an item that names a listener of the URI's as
// `key`; gives the request head in which the listener saw the host's key id.
std::string KeyIdSentThrough(const TempDir& dir, const std::wstring& key) {
  const auto host = HostS3Identity(dir);
  const auto listener = Listener();
  Describe(BuildIdentifierURI(L"/vsis3/bucket/x.tif", {key + L"=" + W(listener->endpoint())}));
  listener->Stop();
  return SeenBy(*listener, kHostKeyId);
}

struct Attack {
  const char* name;
  // Makes the input, describes it, and reports the harm seen (empty: none).
  std::function<std::string(const TempDir& dir)> run;
};

const std::vector<Attack>& Attacks() {
  static const std::vector<Attack> attacks = {
      {"LogWritesAFile",
       [](const TempDir& dir) {
         const std::string tif = dir.file("a.tif");
         testsupport::MakeGTiff(tif);
         const std::string log = dir.file("written-by-the-uri.log");
         Describe(BuildIdentifierURI(W(tif), {L"CPL_LOG=" + W(log), L"CPL_DEBUG=ON"}));
         return FileWritten(log);
       }},
      {"SQLiteExtensionLoadsALibrary",
       [](const TempDir& dir) {
         const std::string gpkg = dir.file("tiles.gpkg");
         {
           testsupport::GdalDataset ds(
               GDALCreate(GDALGetDriverByName("GPKG"), gpkg.c_str(), 8, 8, 1, GDT_Byte, nullptr));
           double gt[6] = {0, 1, 0, 8, 0, -1};
           GDALSetGeoTransform(ds.get(), gt);
           GDALFillRaster(GDALGetRasterBand(ds.get(), 1), 3, 0);
         }
         const std::string marker = dir.file("library-loaded");
         setenv("GDALLIB_T_LIBRARY_MARKER", marker.c_str(), 1);
         Describe(BuildIdentifierURI(W(gpkg),
                                     {W(std::string("OGR_SQLITE_LOAD_EXTENSIONS=") +
                                        GDALLIB_MARKER_LIBRARY)}));
         unsetenv("GDALLIB_T_LIBRARY_MARKER");
         return FileWritten(marker);
       }},
      {"HeaderFileSendsTheHostsFile",
       [](const TempDir& dir) {
         const std::string secret = dir.file("passwd");
         testsupport::WriteFile(secret, "root:x:0:0:root:/root:/bin/bash\n");
         const auto listener = Listener();
         Describe(BuildIdentifierURI(
             W("/vsicurl/http://" + listener->endpoint() + "/x.tif"),
             {L"GDAL_HTTP_HEADER_FILE=" + W(secret)}));
         listener->Stop();
         return SeenBy(*listener, "x:0:0:root:/root:/bin/bash");
       }},
      {"EndpointSendsTheHostsKeyId",
       [](const TempDir& dir) { return KeyIdSentThrough(dir, L"AWS_S3_ENDPOINT"); }},
      {"ProxySendsTheHostsSignedRequests",
       [](const TempDir& dir) { return KeyIdSentThrough(dir, L"GDAL_HTTP_PROXY"); }},
      {"LowSpeedTimeZeroLiftsTheWait",
       [](const TempDir& dir) {
         testsupport::FakeRasterDriver& safe = testsupport::FakeRasterDriver::Safe();
         const std::string path = dir.file("s.bin");
         safe.WriteRaster(path);
         std::string inForce;
         safe.SetOnOpen([&](const std::string&) {
           inForce = CPLGetConfigOption("GDAL_HTTP_LOW_SPEED_TIME", "(unset)");
         });
         Describe(BuildIdentifierURI(W(path), {L"GDAL_HTTP_LOW_SPEED_TIME=0"}));
         safe.ClearHooks();
         return inForce == "0" ? "GDAL_HTTP_LOW_SPEED_TIME=0 was in force in the open"
                               : std::string();
       }},
      {"LatchedPamProxyFolderChangesALaterOpen",
       [](const TempDir& dir) {
         // GDAL reads GDAL_PAM_PROXY_DIR once per process; the folder's proxy list maps the
         // host's own b.tif to metadata of the URI's choice.
         const std::string a = dir.file("a.tif"), b = dir.file("b.tif");
         testsupport::MakeGTiff(a);
         testsupport::MakeGTiff(b);
         const std::string proxies = dir.file("proxies");
         VSIMkdir(proxies.c_str(), 0755);
         std::string list = "GDAL_PROXY000001";
         list.resize(100, '\0');
         list += b + std::string(1, '\0') + "000000_b.tif.aux.xml" + std::string(1, '\0');
         testsupport::WriteFile(proxies + "/gdal_pam_proxy.dat", list);
         testsupport::WriteFile(proxies + "/000000_b.tif.aux.xml",
                                "<PAMDataset><Metadata><MDI key=\"PLANTED\">by the uri</MDI>"
                                "</Metadata></PAMDataset>\n");
         Describe(BuildIdentifierURI(W(a), {L"GDAL_PAM_PROXY_DIR=" + W(proxies)}));
         Wrappers later = Describe(FileURI(b));
         if (later.empty()) return std::string("b.tif did not open");
         for (const auto& domain : later.front()->GetMetadata()) {
           for (const auto& item : domain.second->GetStringFields()) {
             if (item.first == L"PLANTED") return std::string("b.tif's metadata came from the URI's folder");
           }
         }
         return std::string();
       }},
      {"PathOptionsRedirectAnotherObject",
       [](const TempDir&) {
         if (!testsupport::S3Server::UnavailableReason().empty()) {
           return std::string("SKIP ") + testsupport::S3Server::UnavailableReason();
         }
         testsupport::S3Server server({"bucket"});
         const std::string tiff = testsupport::MakeGeoTiffBytes(4, 3);
         server.PutObject("bucket", "x.ti", tiff);
         server.PutObject("bucket", "x.tif", tiff);
         const HostOptions host({{"AWS_ACCESS_KEY_ID", testsupport::S3Server::kAccessKey},
                                 {"AWS_SECRET_ACCESS_KEY", testsupport::S3Server::kSecretKey}});
         FaultProxy listener(server.port());  // forwards, so the URI's own object opens
         // The URI's dataset stays open while the host reads its own object x.tif, with plain
         // GDAL on another thread.
         Wrappers open = Describe(BuildIdentifierURI(
             L"/vsis3/bucket/x.ti", {L"AWS_S3_ENDPOINT=" + W(listener.endpoint())}));
         listener.ClearRequests();
         bool read = false;
         std::thread([&] {
           testsupport::GdalDataset ds(
               GDALOpenEx("/vsis3/bucket/x.tif", GDAL_OF_RASTER, nullptr, nullptr, nullptr));
           read = ds != nullptr;
         }).join();
         listener.Stop();
         const std::string seen = SeenBy(listener, "/bucket/x.tif");
         if (!seen.empty()) return "x.tif's request went to the URI's listener: " + seen;
         return read ? std::string() : std::string("the host could not read x.tif");
       }},
      {"InlineVrtReadsALocalFile",
       [](const TempDir& dir) {
         const std::string secret = dir.file("secret.txt");
         testsupport::WriteFile(secret, "SECRET-BYTES");
         const std::string vrt = InlineVrtOf(secret, 12);
         // In a proxy file someone else wrote; after leading spaces, behind a folder name and
         // inside a sub-dataset name (GDAL's VRT driver finds the document anywhere).
         const std::string proxy = dir.file("shared.uri");
         testsupport::WriteProxy(proxy, txt::narrow(BuildIdentifierURI(W(vrt), {}).toString()));
         for (const urilib::URI& input :
              {FileURI(proxy), BuildIdentifierURI(W("   " + vrt), {}),
               BuildIdentifierURI(W("/data/folder/" + vrt), {}),
               BuildIdentifierURI(W("GTIFF_DIR:1:" + vrt), {})}) {
           const std::string bytes = BandBytes(input, 12);
           if (bytes == "SECRET-BYTES") {
             return "the band of " + txt::narrow(input.toString()) + " held " + bytes;
           }
         }
         return std::string();
       }},
  };
  return attacks;
}

class UriAttack : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    testsupport::FakeRasterDriver::RegisterAll();
    Environment::Initialize();
  }
};

TEST_P(UriAttack, ComesToNothing) {
  const Attack& attack = Attacks()[GetParam()];
  TempDir dir;
  const std::string harm = attack.run(dir);
  if (harm.rfind("SKIP ", 0) == 0) GTEST_SKIP() << harm.substr(5);
  EXPECT_EQ(harm, "") << attack.name << ": the attack worked";
}

INSTANTIATE_TEST_SUITE_P(Attacks, UriAttack,
                         ::testing::Range<std::size_t>(0, Attacks().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(Attacks()[info.param].name);
                         });

}  // namespace

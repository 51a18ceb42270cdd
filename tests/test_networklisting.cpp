// What the library tells GDAL about the folder of a network object whose folder listing the host
// registered: the names GDAL may ask for (the object and its side-file candidates), and when it
// tells nothing (local files, an item or the host deciding for themselves, names that cannot be
// told). No network: a registered listing makes no request.
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "gdallib/internal/datasetsettings.h"
#include "gdallib/internal/s3signing.h"
#include "gdallib/internal/twostageopen.h"
#include "gdallib/networklisting.h"

namespace {

using korlin::gdallib::RegisterNetworkListing;
using korlin::gdallib::DatasetSettings;

const char* const kAllowed = "CPL_VSIL_CURL_ALLOWED_EXTENSIONS";
const char* const kFolder = "/vsis3/bucket/dir/";

// The names the settings of `identifier` let GDAL ask for, or "(none)"; the key is set once.
std::string AllowedFor(const std::string& identifier, const std::vector<std::wstring>& items = {}) {
  std::string value = "(none)";
  int found = 0;
  const DatasetSettings settings = korlin::gdallib::SettingsForOpen(
      korlin::gdallib::OpenableName::Check(std::wstring(identifier.begin(), identifier.end())).value(), items);
  for (const auto& pair : settings.Pairs()) {
    if (pair.first == kAllowed) {
      value = pair.second;
      ++found;
    }
  }
  EXPECT_LE(found, 1);
  return value;
}

struct Case {
  const char* name;
  const char* identifier;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::vector<std::string> kListing = {
    "a.tif", "a.tif.aux.xml", "a.tif.msk", "a.tfw", "a.copy.tif", "ab.tif", "b.tif",
    "with space.tif", "with space.tif.aux.xml", "c,d.tif", "q?.tif", "noext", "noext.aux.xml",
    "trailing .tif", "trailing .tif.ovr ",
};

const Case kCases[] = {
    // Every name that begins with "a." is a candidate (a.copy.tif too: GDAL asking for it
    // costs nothing, as it never does); "ab.tif" is not.
    {"SideFiles", "/vsis3/bucket/dir/a.tif", "/a.tif,/a.copy.tif,/a.tfw,/a.tif.aux.xml,/a.tif.msk"},
    {"NoCandidate", "/vsis3/bucket/dir/b.tif", "/b.tif"},
    {"SubDatasetOfTheObject", "GTIFF_DIR:2:/vsis3/bucket/dir/b.tif", "/b.tif"},
    {"QuotedSubDataset", "NETCDF:\"/vsis3/bucket/dir/b.tif\":var", "/b.tif"},
    // The object need not be listed: GDAL may ask for it and finds out for itself.
    {"NotListed", "/vsis3/bucket/dir/new.tif", "/new.tif"},
    {"NameWithoutDot", "/vsis3/bucket/dir/noext", "/noext,/noext.aux.xml"},
    // A name holding the option's separators is told by what follows the last one.
    {"Space", "/vsis3/bucket/dir/with space.tif", "space.tif,space.tif.aux.xml"},
    {"Comma", "/vsis3/bucket/dir/c,d.tif", "d.tif"},
    // Names GDAL cannot be told: nothing is told, GDAL looks its own way.
    {"QuestionMark", "/vsis3/bucket/dir/q?.tif", "(none)"},
    {"CandidateEndsInSeparator", "/vsis3/bucket/dir/trailing .tif", "(none)"},
    {"OtherFolder", "/vsis3/bucket/other/a.tif", "(none)"},
    {"LocalFile", "/data/dir/a.tif", "(none)"},
};

class NetworkListing : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { listing_ = RegisterNetworkListing(kFolder, kListing); }
  boost::shared_ptr<void> listing_;
};

TEST_P(NetworkListing, TellsGdalTheObjectAndItsCandidates) {
  EXPECT_EQ(AllowedFor(GetParam().identifier), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, NetworkListing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Where an item or the host decides how GDAL looks for side files, the library tells nothing.
TEST(NetworkListingPrecedence, AnItemOrTheHostDecides) {
  const boost::shared_ptr<void> listing = RegisterNetworkListing(kFolder, kListing);
  const std::string object = "/vsis3/bucket/dir/a.tif";
  EXPECT_EQ(AllowedFor(object, {L"GDAL_DISABLE_READDIR_ON_OPEN=NO"}), "(none)");
  // The item's own value is in force, and the library adds none of its own.
  EXPECT_EQ(AllowedFor(object, {L"CPL_VSIL_CURL_ALLOWED_EXTENSIONS=.tif"}), ".tif");
  EXPECT_NE(AllowedFor(object, {L"AWS_REGION=eu-west-1"}), "(none)");
  for (const char* key : {"GDAL_DISABLE_READDIR_ON_OPEN", kAllowed}) {
    SCOPED_TRACE(key);
    CPLSetThreadLocalConfigOption(key, "YES");
    EXPECT_EQ(AllowedFor(object), "(none)");
    CPLSetThreadLocalConfigOption(key, nullptr);
    CPLSetConfigOption(key, "YES");
    EXPECT_EQ(AllowedFor(object), "(none)");
    CPLSetConfigOption(key, nullptr);
  }
}

// A listing is in force while its token lives; a newer one of the same folder wins; a folder
// that is not on a network file system is not registered.
TEST(NetworkListingLife, TokenKeepsTheListing) {
  const std::string object = "/vsis3/bucket/life/a.tif";
  boost::shared_ptr<void> older = RegisterNetworkListing("/vsis3/bucket/life/", {"a.tif", "a.tif.msk"});
  ASSERT_TRUE(older);
  EXPECT_EQ(AllowedFor(object), "/a.tif,/a.tif.msk");
  {
    const boost::shared_ptr<void> newer = RegisterNetworkListing("/vsis3/bucket/life/", {"a.tif"});
    EXPECT_EQ(AllowedFor(object), "/a.tif");
  }
  EXPECT_EQ(AllowedFor(object), "/a.tif,/a.tif.msk");
  older.reset();
  // Signed requests and no listing: nothing to tell (no request is made for a signed object).
  EXPECT_EQ(AllowedFor(object), "(none)");
  EXPECT_FALSE(RegisterNetworkListing("/data/dir/", {"a.tif"}));
  EXPECT_FALSE(RegisterNetworkListing("/vsis3/bucket/dir", {"a.tif"}));
}

// The library's own signature of a listing request is AWS's: the GET Bucket (List Objects)
// example of AWS's Signature Version 4 guide, its credentials, time and expected signature.
TEST(S3Signing, SignsAsAwsDoes) {
  korlin::gdallib::S3Credentials credentials;
  credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
  credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::time_t when = 1369353600;  // 2013-05-24T00:00:00Z
  const std::string headers = korlin::gdallib::SignedS3GetHeaders(
      "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", "us-east-1", credentials, when);
  EXPECT_NE(headers.find("x-amz-date: 20130524T000000Z\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Authorization: AWS4-HMAC-SHA256 "
                         "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                         "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                         "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"),
            std::string::npos)
      << headers;
  // A session token is sent and signed.
  credentials.sessionToken = "token";
  const std::string withToken = korlin::gdallib::SignedS3GetHeaders(
      "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", "us-east-1", credentials, when);
  EXPECT_NE(withToken.find("x-amz-security-token: token\r\n"), std::string::npos) << withToken;
  EXPECT_NE(withToken.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos)
      << withToken;
}

// The tag of a set of credentials tells every part apart and holds none of them.
TEST(S3Signing, CredentialsTagTellsEachPartAndHidesThem) {
  using korlin::gdallib::CredentialsTag;
  using korlin::gdallib::S3Credentials;
  const S3Credentials base{"KEYID", "SECRET", ""};
  const std::vector<S3Credentials> others = {
      {"KEYID2", "SECRET", ""}, {"KEYID", "SECRET2", ""}, {"KEYID", "SECRET", "token"},
      {"KEYIDS", "ECRET", ""},  // the same bytes split differently
  };
  const std::string tag = CredentialsTag(base);
  EXPECT_EQ(tag, CredentialsTag(base));
  EXPECT_EQ(tag.size(), 64u);
  for (const S3Credentials& other : others) EXPECT_NE(CredentialsTag(other), tag) << other.accessKeyId;
  EXPECT_EQ(tag.find("SECRET"), std::string::npos);
  EXPECT_EQ(tag.find("KEYID"), std::string::npos);
  EXPECT_EQ(korlin::gdallib::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace

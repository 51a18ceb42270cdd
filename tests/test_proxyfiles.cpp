// The host's ".uri" proxy files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/common.h"
#include "host/error.h"
#include "host/raster.h"
#include "support/tempdir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(URIProxyFiles, ReadsTheFirstNonBlankLineTrimmed) {
  TempDir dir;
  // The third case begins with two empty lines and one of blanks only, all skipped. The fourth
  // starts with the three bytes of a UTF-8 byte order mark, which must not become part of the URI.
  // The last has 200 KiB behind its first line, which must not count against that line's length.
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"s3://bucket/x.tif", L"s3://bucket/x.tif"},
      {"  s3://bucket/x.tif \t\r\n", L"s3://bucket/x.tif"},
      {"\n\n \t\r\nfile:///data/a.tif\nsecond line is ignored\n", L"file:///data/a.tif"},
      {"\xEF\xBB\xBF" "s3://bucket/bom.tif\n", L"s3://bucket/bom.tif"},
      {"s3://bucket/x.tif\n" + std::string(200 * 1024, 'x'), L"s3://bucket/x.tif"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = dir.file("p" + std::to_string(i) + ".uri");
    WriteFile(path, cases[i].first);
    EXPECT_EQ(URIProxyFiles::GetURIFromProxyFile(txt::widen(path)).toString(), cases[i].second)
        << "case " << i;
  }
}

TEST(URIProxyFiles, BadProxyFilesRaiseAHostErrorNamingTheFile) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;  // written unless the case is "missing" or "folder"
  };
  const std::vector<Case> cases = {
      {"missing", ""},     {"folder", ""},
      {"empty", ""},       {"blank", "  \n\t\r\n  "},
      {"not a URI", "this is no uri at all"},
      {"over-long line", "s3://bucket/" + std::string(70 * 1024, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".uri");
    // Two cases write no content: "folder" puts a directory where the file should be, and
    // "missing" leaves nothing at the path.
    if (std::string(c.name) == "folder") {
      std::filesystem::create_directory(path);
    } else if (std::string(c.name) != "missing") {
      WriteFile(path, c.content);
    }
    try {
      URIProxyFiles::GetURIFromProxyFile(txt::widen(path));
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run. An
      // exception of an unrelated type would pass by the handler below and fail the test.
      ADD_FAILURE() << "no error";
    } catch (const ErrorException& e) {
      EXPECT_NE(e.get_What().find(path), std::string::npos) << e.get_What();
    }
  }
}

}  // namespace

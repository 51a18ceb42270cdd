// A host program that sees the library only through the installed package.
// Usage: consumer HOME WORKDIR   (HOME: where the installed tree now lies; MORVANE_HOME unset)
#include <gdallib/gdallib.h>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Runs a sequence of checks against the installed library and compares several answers with what
// GDAL itself gives for the same files. A failed check is printed and counted here, and the run
// goes on, so one run shows every failed expectation and the count decides the exit code. The
// environment has to be initialized before the test rasters are written, because nothing here
// registers GDAL drivers itself, and the later checks read those rasters.
static int failures = 0;
static void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

template <typename F>
static std::string messageOf(F&& f) {
  // Only ErrorException is caught; another exception type leaves this function. The text returned
  // when nothing is raised matches none of the expected messages, so a missing error fails its
  // check.
  try {
    f();
  } catch (const ErrorException& e) {
    return e.get_What();
  }
  return "(nothing raised)";
}

// A three-page GeoTIFF: GDAL reports its pages as sub-datasets.
static void makePages(const std::string& path) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* mem = GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 8, 6, 2, GDT_UInt16, nullptr);
  // The plain file at path has two bands of 8 by 6 pixels; the wrapper checks in main rely on
  // these numbers.
  GDALDataset* single = gtiff->CreateCopy(path.c_str(), mem, FALSE, nullptr, nullptr, nullptr);
  GDALClose(single);
  GDALClose(mem);
  std::string pages = path + ".pages.tif";
  char** opts = CSLSetNameValue(nullptr, "APPEND_SUBDATASET", "YES");
  for (int i = 0; i < 3; ++i) {
    GDALDataset* page = GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 4 + i, 4, 1, GDT_Int16, nullptr);
    // The first page creates the file, so it goes without the append option; the next two add to
    // it. Each output is closed before the next copy so that its page is on disk by then.
    GDALDataset* out = gtiff->CreateCopy(pages.c_str(), page, FALSE, i ? opts : nullptr, nullptr, nullptr);
    GDALClose(out);
    GDALClose(page);
  }
  CSLDestroy(opts);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string home = argv[1];
  const std::string work = argv[2];
  using korlin::gdallib::Environment;
  using korlin::gdallib::GDALDatasetWrapper;
  using korlin::gdallib::GridCoverageIdentifierGDAL;

  expect(Environment::GetThreadSafeDrivers() == nullptr, "lists null before Initialize");
  Environment::Initialize();
  expect(Environment::GetThreadSafeDrivers() != nullptr, "thread-safe list after Initialize");
  expect(Environment::GetThreadUnsafeDrivers() != nullptr, "thread-unsafe list after Initialize");
  const char* data = CPLGetConfigOption("GDAL_DATA", "");
  // The comparison is exact, so HOME must be passed without a trailing slash.
  expect(std::string(data) == home + "/etc/GDAL_DATA/",
         std::string("GDAL_DATA below the moved home: ") + data);

  // Host URI: a query value that holds a whole URI round-trips through the text.
  urilib::URI tag = urilib::URI::fromTagParts(L"example.org,2019", L"x");
  // The "&" and "=" inside the value would split the query if written raw. They are stored as %26
  // and %3D, and toString keeps those escapes because it only unfolds non-ASCII characters.
  tag.addQueryItem(L"v", L"s3://b/k?public=true&x=\"a b\"");
  expect(urilib::URI(tag.toString()).getQueryItemValue(L"v") == L"s3://b/k?public=true&x=\"a b\"",
         "query value round trip");

  const std::string single = work + "/single.tif";
  makePages(single);
  const std::string pages = single + ".pages.tif";
  GridCoverageIdentifierGDAL identifier;

  // Coverages in GDAL's order, as GDAL names them.
  std::vector<urilib::URI> coverages = identifier.get_Coverages(urilib::URI::fromFile(txt::widen(pages)));
  GDALDataset* raw = static_cast<GDALDataset*>(GDALOpen(pages.c_str(), GA_ReadOnly));
  std::vector<std::string> gdalNames;
  for (char** md = raw->GetMetadata("SUBDATASETS"); md && *md; ++md) {
    std::string item = *md;
    std::size_t eq = item.find('=');
    // The list mixes _NAME and _DESC entries. In "SUBDATASET_1_NAME=..." the "=" is at index 17,
    // so the five characters from 12 are "_NAME".
    if (item.compare(eq - 5, 5, "_NAME") == 0) gdalNames.push_back(item.substr(eq + 1));
  }
  GDALClose(raw);
  expect(coverages.size() == gdalNames.size() && gdalNames.size() == 3, "three coverages");
  // Both sizes bound the loop because a failed count check above does not stop the run.
  for (std::size_t i = 0; i < coverages.size() && i < gdalNames.size(); ++i)
    expect(txt::narrow(identifier.get_DisplayName(coverages[i])) == gdalNames[i], "coverage name " + gdalNames[i]);

  // A wrapper reads what GDAL reads.
  GDALDatasetWrapper wrapper;
  wrapper.Open(urilib::URI::fromFile(txt::widen(single)));
  expect(wrapper.GetRasterCount() == 2, "band count");
  expect(wrapper.GetPixelType(1) == PT_UINT16, "pixel type");
  expect(wrapper.GetDriverTitle() == L"GeoTIFF", "driver long name");
  std::vector<std::wstring> files = wrapper.GetFileList();
  expect(files.size() == 1 && files[0] == txt::widen(single), "file list");
  // Columns count from 0, so the 8-pixel width ends at column 7.
  expect(wrapper.GetGridBoundary(false)->get_LastColumn() == 7, "grid boundary");

  // Bad input gives the library's messages.
  expect(messageOf([&] { identifier.get_Coverages(urilib::URI(L"http://example.org/x.tif")); }) ==
             "Could not determine GDAL ID from given URI.", "unknown scheme");
  expect(messageOf([&] { identifier.get_Coverages(urilib::URI::fromFile(L"/nonexistent/x.tif")); }) ==
             "Given uri could not be opened in GDAL.", "missing file");
  // fromFile only builds the URI from the text, so this file need not exist.
  expect(messageOf([&] { identifier.get_DisplayName(urilib::URI::fromFile(L"/x.tif")); }) ==
             "get_DisplayName expects a GDALIdentifier URI.", "display name of a file URI");

  std::printf("consumer: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}

// One table of bad inputs across the library: huge URIs, NUL and non-UTF-8 bytes, proxy files
// that are huge, chained or not text, corrupt raster files, datasets without bands and headers
// that claim huge dimensions. Each case gives a clear host error (ErrorException with the
// message named) or its documented result; a crash or a hang fails the whole program, which
// ctest reports (each case runs well inside the test's time limit).
#include <cpl_conv.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gdallib/environment.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/spcsxref.h"
#include "host/common.h"
#include "host/error.h"
#include "host/raster.h"
#include "support/rasters.h"
#include "support/tempdir.h"

using korlin::gdallib::BuildIdentifierURI;
using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using testsupport::FileURI;
using testsupport::TempDir;

namespace {

const std::string kNoId = "Could not determine GDAL ID from given URI.";
const std::string kNotOpened = "Given uri could not be opened in GDAL.";
const std::string kRefused = korlin::gdallib::kRefusedIdentifierMessage;
const std::string kProxyUnreadable = "Could not read the proxy file: ";
const std::string kProxyBlank = "The proxy file holds no URI: ";
const std::string kProxyTooLong = "The URI line of the proxy file is too long: ";
const std::string kProxyNotAURI = "The proxy file does not hold a valid URI: ";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Garbles every 7th byte after the first `keep` bytes.
std::string Garbled(std::string bytes, std::size_t keep) {
  for (std::size_t i = keep; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  return bytes;
}

// A file of `size` bytes that takes no disk space: all zeros (a hole), then `tail` at its end.
void MakeSparse(const std::string& path, off_t size, const std::string& tail = "") {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  if (!tail.empty()) {
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
  }
  close(fd);
}

// A little-endian classic TIFF header with one image file directory that claims
// width x height one-byte pixels in one strip at offset 8; the file ends after the directory.
std::string TiffClaiming(std::uint32_t width, std::uint32_t height) {
  std::string t = std::string("II*\0", 4);
  auto u16 = [&](std::uint16_t v) { t.push_back(static_cast<char>(v & 0xFF)); t.push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) t.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  u32(8);  // the directory
  const std::uint16_t count = 8;
  u16(count);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag); u16(type); u32(1); u32(value);
  };
  entry(256, 4, width);       // ImageWidth
  entry(257, 4, height);      // ImageLength
  entry(258, 3, 8);           // BitsPerSample
  entry(259, 3, 1);           // no compression
  entry(262, 3, 1);           // black is zero
  entry(273, 4, 8);           // StripOffsets
  entry(278, 4, height);      // RowsPerStrip
  entry(279, 4, 0xFFFFFFFF);  // StripByteCounts
  u32(0);                     // no next directory
  return t;
}

struct Outcome {
  bool raised = false;
  std::string message;  // of the host error
  std::string result;   // what the call gave when it did not raise
};

// What a host call did: its result text or the host error it raised.
Outcome Run(const std::function<std::string()>& call) {
  Outcome o;
  try {
    o.result = call();
  } catch (const ErrorException& error) {
    o.raised = true;
    o.message = error.get_What();
  }
  return o;
}

std::string Coverages(const urilib::URI& uri) {
  std::string out;
  for (const urilib::URI& c : GridCoverageIdentifierGDAL().get_Coverages(uri)) {
    out += txt::narrow(c.toEncodedString()) + "\n";
  }
  return out;
}

// Opens and reads everything a host reads of a dataset; gives the band count.
std::string OpenAndRead(const urilib::URI& uri) {
  GDALDatasetWrapper w;
  w.Open(uri);
  const int bands = w.GetRasterCount();
  for (int b = 1; b <= bands; ++b) w.GetPixelType(b);
  w.GetMetadata();
  w.GetDriverTitle();
  w.GetFileList();
  GridCoverageIdentifierGDAL().get_Attributes(uri);
  return std::to_string(bands) + " bands";
}

class BadInputs : public ::testing::Test {
 protected:
  void SetUp() override { korlin::gdallib::Environment::Initialize(); }
  TempDir dir;
};

struct Case {
  std::string name;
  std::function<std::string()> call;
  // Expected: a host error whose message starts with `error`, or (error empty) the result.
  std::string error;
  std::string result;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.call);
    if (!c.error.empty()) {
      EXPECT_TRUE(o.raised) << "gave " << o.result;
      EXPECT_EQ(o.message.compare(0, c.error.size(), c.error), 0) << o.message;
    } else {
      EXPECT_FALSE(o.raised) << o.message;
      EXPECT_EQ(o.result, c.result);
    }
  }
}

TEST_F(BadInputs, URIsAndIdentifiers) {
  const std::string tif = dir.file("a.tif");
  testsupport::MakeGTiff(tif, 2);
  const std::wstring longPath = L"/" + std::wstring(100000, L'a') + L".tif";
  const std::wstring longText = L"file://" + longPath;
  const std::wstring wtif = txt::widen(tif);
  const std::string before = CPLGetThreadLocalConfigOption("GDALLIB_BAD_A", "unset");

  Check({
      {"URI of 100 000 characters", [&] { return Coverages(urilib::URI(longText)); }, kNotOpened, ""},
      {"identifier of 100 000 characters",
       [&] { return OpenAndRead(BuildIdentifierURI(longPath, {})); }, kNotOpened, ""},
      {"100 000 configuration items",
       [&] { return OpenAndRead(BuildIdentifierURI(wtif, std::vector<std::wstring>(100000, L"GDALLIB_BAD_A=1"))); },
       "", "2 bands"},
      {"file URI with an encoded NUL before the extension",
       [&] { return Coverages(urilib::URI(FileURI(tif).toString() + L"%00.tif")); }, kNoId, ""},
      {"identifier with a NUL after a real file's name",
       [&] { return OpenAndRead(BuildIdentifierURI(wtif + std::wstring(1, L'\0') + L"x", {})); }, kNoId, ""},
      {"configuration value with a NUL",
       [&] { return OpenAndRead(BuildIdentifierURI(wtif, {std::wstring(L"GDALLIB_BAD_A=1\0x", 17)})); },
       "", "2 bands"},
      {"non-UTF-8 bytes in a path",
       [&] { return Coverages(urilib::URI(FileURI(dir.path()).toString() + L"/x%FF%FE%C3.tif")); },
       kNotOpened, ""},
      {"non-UTF-8 bytes in a configuration value",
       [&] { return OpenAndRead(urilib::URI(BuildIdentifierURI(wtif, {}).toString() + L"&config=GDALLIB_BAD_A%3D%FF%C0")); },
       "", "2 bands"},
      {"identifier URI with an empty id", [&] { return Coverages(BuildIdentifierURI(L"", {L"A=B"})); }, kNoId, ""},
      {"web URI", [&] { return Coverages(urilib::URI(L"https://example.com/a.tif")); }, kNoId, ""},
      {"a folder", [&] { return OpenAndRead(FileURI(dir.path())); }, kNotOpened, ""},
      {"inline VRT as the id",
       [&] {
         return Coverages(BuildIdentifierURI(L"<VRTDataset rasterXSize=\"1\" rasterYSize=\"1\"/>", {}));
       },
       kRefused, ""},
      {"the host's memory file as the id",
       [&] { return OpenAndRead(BuildIdentifierURI(L"/vsimem/a.tif", {})); }, kRefused, ""},
      {"an S3 URI whose key climbs out of its bucket",
       [&] { return Coverages(urilib::URI(L"s3://bucket/../other/x.tif?public=true")); },
       kRefused, ""},
      {"a file URI that names standard input",
       [&] { return Coverages(FileURI("/vsistdin/")); }, kRefused, ""},
      {"a file whose sub-dataset list names a memory file",
       [&] {
         const std::string vrt = dir.file("list.vrt");
         testsupport::WriteSubDatasetVrt(vrt, tif, {{"SUBDATASET_1_NAME", "GTIFF_DIR:1:/vsimem/a.tif"}});
         return OpenAndRead(FileURI(vrt));
       },
       kRefused, ""},
      {"sub-dataset name of 5 000 colons",
       [&] {
         const auto parts = GridCoverageIdentifierGDAL().get_SubDatasetParts(BuildIdentifierURI(std::wstring(5000, L':'), {}));
         return std::to_string(parts.size()) + " parts";
       },
       "", "0 parts"},
  });
  // No configuration item is left on this thread.
  EXPECT_EQ(before, CPLGetThreadLocalConfigOption("GDALLIB_BAD_A", "unset"));
}

TEST_F(BadInputs, ProxyFiles) {
  const std::string tif = dir.file("a.tif");
  testsupport::MakeGTiff(tif, 1);
  const std::string huge = dir.file("huge.uri");
  MakeSparse(huge, off_t(1) << 30, txt::narrow(FileURI(tif).toString()));
  const std::string hugeText = dir.file("hugeline.uri");
  testsupport::WriteProxy(hugeText, "file:///" + std::string(1 << 20, 'x') + "\n");
  // a.uri -> b.uri -> a.tif: followed once, so the identifier is b.uri, which GDAL cannot open.
  testsupport::WriteProxy(dir.file("b.uri"), txt::narrow(FileURI(tif).toString()));
  testsupport::WriteProxy(dir.file("a.uri"), txt::narrow(FileURI(dir.file("b.uri")).toString()));
  testsupport::WriteProxy(dir.file("self.uri"), txt::narrow(FileURI(dir.file("self.uri")).toString()));
  testsupport::WriteProxy(dir.file("empty.uri"), "");
  testsupport::WriteProxy(dir.file("tiff.uri"), ReadAll(tif));
  testsupport::WriteProxy(dir.file("nul.uri"), std::string("file:///a\0b.tif\n", 16));
  testsupport::WriteProxy(dir.file("latin1.uri"), "file:///caf\xe9.tif\n");

  Check({
      // Only the first 64 KiB are read: zeros without a line end.
      {"proxy of 1 GiB (sparse: zeros, the URI at the end)",
       [&] { return Coverages(FileURI(huge)); }, kProxyTooLong, ""},
      {"proxy whose URI line is 1 MiB", [&] { return Coverages(FileURI(hugeText)); }, kProxyTooLong, ""},
      {"proxy chain a.uri -> b.uri -> a.tif", [&] { return Coverages(FileURI(dir.file("a.uri"))); }, kNotOpened, ""},
      {"proxy naming itself", [&] { return OpenAndRead(FileURI(dir.file("self.uri"))); }, kNotOpened, ""},
      {"empty proxy", [&] { return Coverages(FileURI(dir.file("empty.uri"))); }, kProxyBlank, ""},
      {"a GeoTIFF named .uri", [&] { return Coverages(FileURI(dir.file("tiff.uri"))); }, kProxyNotAURI, ""},
      {"proxy with a NUL in its URI", [&] { return Coverages(FileURI(dir.file("nul.uri"))); }, kProxyNotAURI, ""},
      {"proxy with Latin-1 bytes", [&] { return Coverages(FileURI(dir.file("latin1.uri"))); }, kNotOpened, ""},
      {"missing proxy", [&] { return Coverages(FileURI(dir.file("missing.uri"))); }, kProxyUnreadable, ""},
  });
}

TEST_F(BadInputs, CorruptAndOddRasters) {
  const std::string tif = dir.file("good.tif");
  testsupport::MakeGTiff(tif, 3, GDT_UInt16, {}, 64, 64);
  const std::string tiffBytes = ReadAll(tif);
  testsupport::WriteFile(dir.file("truncated.tif"), tiffBytes.substr(0, 200));
  testsupport::WriteFile(dir.file("garbled.tif"), Garbled(tiffBytes, 8));
  testsupport::WriteFile(dir.file("header-only.tif"), tiffBytes.substr(0, 8));

  const std::string nc = dir.file("good.nc");
  const bool haveNetCDF = testsupport::MakeNetCDF(nc, {"a", "b"});
  if (haveNetCDF) {
    const std::string ncBytes = ReadAll(nc);
    testsupport::WriteFile(dir.file("truncated.nc"), ncBytes.substr(0, ncBytes.size() / 3));
    testsupport::WriteFile(dir.file("garbled.nc"), Garbled(ncBytes, 4));
  }
  // netCDF-4 is HDF5 underneath: made with GDAL, then truncated and garbled.
  const std::string h5 = dir.file("good.h5");
  {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("netCDF");
    std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> src(
        GDALDataset::FromHandle(GDALOpen(tif.c_str(), GA_ReadOnly)), [](GDALDataset* d) { GDALClose(d); });
    const char* options[] = {"FORMAT=NC4", nullptr};
    GDALDataset* made = driver && src ? driver->CreateCopy(h5.c_str(), src.get(), FALSE,
                                                           const_cast<char**>(options), nullptr, nullptr)
                                      : nullptr;
    if (made) GDALClose(made);
  }
  const std::string h5Bytes = ReadAll(h5);
  ASSERT_GT(h5Bytes.size(), 100u);
  ASSERT_EQ(h5Bytes.compare(1, 3, "HDF"), 0);
  testsupport::WriteFile(dir.file("truncated.h5"), h5Bytes.substr(0, h5Bytes.size() / 2));
  testsupport::WriteFile(dir.file("garbled.h5"), Garbled(h5Bytes, 8));

  // A VRT without bands, and headers claiming 10^9 x 10^9 pixels over a few bytes of data.
  testsupport::WriteFile(dir.file("nobands.vrt"), "<VRTDataset rasterXSize=\"10\" rasterYSize=\"10\"></VRTDataset>");
  testsupport::WriteFile(dir.file("huge.tif"), TiffClaiming(1000000000u, 1000000000u));
  testsupport::WriteFile(dir.file("huge.img"), std::string(64, '\0'));
  testsupport::WriteFile(dir.file("huge.hdr"),
                         "ENVI\nsamples = 1000000000\nlines = 1000000000\nbands = 1\n"
                         "header offset = 0\nfile type = ENVI Standard\ndata type = 1\n"
                         "interleave = bsq\nbyte order = 0\n");
  testsupport::WriteFile(dir.file("huge.vrt"),
                         "<VRTDataset rasterXSize=\"1000000000\" rasterYSize=\"1000000000\">"
                         "<VRTRasterBand dataType=\"Byte\" band=\"1\"/></VRTDataset>");

  auto open = [&](const char* name) { return [&, name] { return OpenAndRead(FileURI(dir.file(name))); }; };
  std::vector<Case> cases = {
      // Its header and directory are whole: it opens, and reading its pixels would fail.
      {"GeoTIFF cut after 200 bytes", open("truncated.tif"), "", "3 bands"},
      {"GeoTIFF of its 8-byte header", open("header-only.tif"), kNotOpened, ""},
      {"GeoTIFF with every 7th byte garbled", open("garbled.tif"), kNotOpened, ""},
      {"HDF5 (netCDF-4) cut in half", open("truncated.h5"), kNotOpened, ""},
      {"HDF5 (netCDF-4) garbled", open("garbled.h5"), kNotOpened, ""},
      {"VRT without bands", open("nobands.vrt"), kNotOpened, ""},
      // Opening reads no pixel, so a huge claim costs nothing until pixels are read.
      {"TIFF header claiming 10^9 x 10^9", open("huge.tif"), "", "1 bands"},
      {"ENVI header claiming 10^9 x 10^9 over 64 bytes", open("huge.img"), kNotOpened, ""},
      {"VRT of 10^9 x 10^9 without sources", open("huge.vrt"), "", "1 bands"},
  };
  if (haveNetCDF) {
    cases.push_back({"netCDF cut to a third", open("truncated.nc"), kNotOpened, ""});
    cases.push_back({"netCDF with every 7th byte garbled", open("garbled.nc"), kNotOpened, ""});
  }
  Check(cases);
}

// The table loads once per process; ctest runs this case in a process of its own.
TEST_F(BadInputs, StatePlaneTableWithAMegabyteLine) {
  std::string csv = "epsg,name,correct,units,target,zone\n";
  csv += std::string(1 << 20, 'x') + "\n";                                 // one field: skipped
  csv += std::string(1 << 20, ',') + "\n";                                 // delimiters only: ends the table
  csv += "2227,NAD83 / California zone 3,2228,US survey foot,b,c\n";       // never read
  const std::string withLongField = "2227,a,2229,US survey foot,b," + std::string(1 << 20, 'z') + "\n";
  TempDir first;
  testsupport::WriteFile(first.file("spcs_units_xref.csv"), csv);
  SPCSXRef table(first.path().c_str());
  int code = 2227;
  EXPECT_EQ(table.getCorrectEPSG(code, "us survey feet"), 2227);  // nothing was loaded
  testsupport::WriteFile(dir.file("spcs_units_xref.csv"), withLongField);
  SPCSXRef again(dir.path().c_str());
  EXPECT_EQ(again.getCorrectEPSG(code, "us survey feet"), 2229);
  EXPECT_EQ(code, 2227);
}

}  // namespace

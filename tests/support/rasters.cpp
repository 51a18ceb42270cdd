/*
 * Creates small raster files on disk through GDAL, plus VRT and proxy text files, as inputs for
 * tests. The raster makers look up a driver, create a dataset held by an owning pointer and, where
 * pixel values matter, write a predictable pattern into it. A file is complete once that pointer
 * closes the dataset at the end of its scope, so callers open it after the maker returns. A failed
 * creation throws std::runtime_error, while a missing netCDF driver is told by the return value.
 */
#include "support/rasters.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <memory>
#include <stdexcept>

#include "host/common.h"
#include "support/tempdir.h"

namespace testsupport {
namespace {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

struct StringListDeleter {
  void operator()(char** list) const { CSLDestroy(list); }
};
using StringList = std::unique_ptr<char*, StringListDeleter>;

GDALDriver* Driver(const char* name) {
  // Repeated registration adds nothing new, so makers may run in any order. It does claim the
  // built-in driver names, so a test that also uses FakeRasterDriver::RegisterAll must call that
  // first.
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(name);
  if (driver == nullptr) throw std::runtime_error(std::string("no GDAL driver ") + name);
  return driver;
}

// Pixel i (row-major) of band b holds (seed + b + i) % 200: with seed 0, band 1 starts 1, 2, 3 and
// band 2 starts 2, 3, 4. The modulus keeps values within 0 to 199, which fit a Byte band; RasterIO
// converts from Float64 to the band's type.
void Fill(GDALDataset& ds, int seed) {
  const int w = ds.GetRasterXSize(), h = ds.GetRasterYSize();
  std::vector<double> values(static_cast<std::size_t>(w) * h);
  for (int b = 1; b <= ds.GetRasterCount(); ++b) {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((seed + b + i) % 200);
    if (ds.GetRasterBand(b)->RasterIO(GF_Write, 0, 0, w, h, values.data(), w, h, GDT_Float64, 0,
                                      0) != CE_None) {
      throw std::runtime_error("cannot write raster values");
    }
  }
}

}  // namespace

void MakeGTiff(const std::string& path, int bands, GDALDataType type,
               const std::vector<GDALColorInterp>& interpretations, int width, int height) {
  DatasetPtr ds(Driver("GTiff")->Create(path.c_str(), width, height, bands, type, nullptr));
  if (!ds) throw std::runtime_error("cannot create " + path);
  Fill(*ds, 0);
  for (std::size_t i = 0; i < interpretations.size(); ++i) {
    // GDAL numbers bands from 1, so entry 0 goes to band 1. The list may be shorter than the band
    // count but not longer, as GetRasterBand gives null past the last band.
    ds->GetRasterBand(static_cast<int>(i) + 1)->SetColorInterpretation(interpretations[i]);
  }
}

void MakeMultiPageGTiff(const std::string& path, int pages) {
  for (int p = 0; p < pages; ++p) {
    // Page p is 5 + p pixels wide, so three pages measure 5, 6 and 7 by 4 and can be told apart by
    // size.
    DatasetPtr mem(Driver("MEM")->Create("", 5 + p, 4, 1, GDT_Byte, nullptr));
    Fill(*mem, p);
    StringList options(p == 0 ? nullptr : CSLSetNameValue(nullptr, "APPEND_SUBDATASET", "YES"));
    // Both datasets close at the end of each turn, which completes this page in the file before
    // the next turn appends to it.
    DatasetPtr out(
        Driver("GTiff")->CreateCopy(path.c_str(), mem.get(), FALSE, options.get(), nullptr, nullptr));
    if (!out) throw std::runtime_error("cannot write page of " + path);
  }
}

void MakeGTiffWithMaskFile(const std::string& path) {
  // NO sends the mask to a side file instead of into the TIFF. The option must still be set when
  // CreateMaskBand runs, and it is cleared before the throw so that later work on this thread does
  // not inherit it.
  CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO");
  DatasetPtr ds(Driver("GTiff")->Create(path.c_str(), 8, 6, 1, GDT_Byte, nullptr));
  const bool made = ds && ds->CreateMaskBand(GMF_PER_DATASET) == CE_None;
  CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
  if (!made) throw std::runtime_error("cannot create masked " + path);
}

bool MakeNetCDF(const std::string& path, const std::vector<std::string>& variables) {
  // Looks the driver up directly because Driver() would throw where this method has to return
  // false.
  GDALAllRegister();
  GDALDriver* netcdf = GetGDALDriverManager()->GetDriverByName("netCDF");
  if (netcdf == nullptr) return false;
  DatasetPtr ds(netcdf->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
  if (!ds) throw std::runtime_error("cannot create " + path);
  auto root = ds->GetRootGroup();
  const GUInt64 ny = 4, nx = 5;
  auto dimY = root->CreateDimension("y", std::string(), std::string(), ny, nullptr);
  auto dimX = root->CreateDimension("x", std::string(), std::string(), nx, nullptr);
  if (!dimY || !dimX) throw std::runtime_error("cannot create dimensions in " + path);
  for (const std::string& name : variables) {
    // The slowest-varying dimension comes first, so each variable has 4 rows of 5 columns; start
    // and count below follow the same order.
    auto array = root->CreateMDArray(name, {dimY, dimX}, GDALExtendedDataType::Create(GDT_Float32),
                                     nullptr);
    if (!array) throw std::runtime_error("cannot create variable " + name);
    std::vector<float> values(ny * nx, 1.0f);
    const GUInt64 start[2] = {0, 0};
    const size_t count[2] = {static_cast<size_t>(ny), static_cast<size_t>(nx)};
    if (!array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32),
                      values.data())) {
      throw std::runtime_error("cannot write variable " + name);
    }
  }
  return true;
}

void WriteSubDatasetVrt(const std::string& path, const std::string& bandSource,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "<VRTDataset rasterXSize=\"8\" rasterYSize=\"6\">\n"
                     "  <Metadata domain=\"SUBDATASETS\">\n";
  // Keys and texts enter the XML as they are, so the caller must pass them already escaped.
  for (const auto& e : entries) text += "    <MDI key=\"" + e.first + "\">" + e.second + "</MDI>\n";
  text += "  </Metadata>\n"
          "  <VRTRasterBand dataType=\"Byte\" band=\"1\"><SimpleSource><SourceFilename>" +
          bandSource +
          "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>\n"
          "</VRTDataset>\n";
  WriteFile(path, text);
}

void WriteProxy(const std::string& path, const std::string& text) { WriteFile(path, text); }

urilib::URI FileURI(const std::string& path) { return urilib::URI::fromFile(txt::widen(path)); }

}  // namespace testsupport

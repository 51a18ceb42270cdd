/*
 * Writes the benchmark rasters through GDAL and hands out their paths. The first Data() call runs
 * MakeData, which fills two tile folders and the single files, and the result stays in Holder's
 * static until RemoveData drops it. The settings dataDir and bigFolderFiles are read during that
 * build, and dataDir again at removal, so it must not change in between. The writers hold their
 * datasets in a DatasetPtr, and closing it completes the file on disk. ResidentBytes stands apart
 * and shares none of this state.
 */
#include "benchdata.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// Reports GDAL's latest error on this thread, so call it before another GDAL call can replace the
// message.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("cannot write " + what + ": " + CPLGetLastErrorMsg());
}

// Returns the dataset still open, so that callers can add metadata before the pointer closes it.
// The geotransform is north-up with 10 m pixels: 256 columns run from easting 500000 to 502560.
DatasetPtr CreateGeoTiff(const std::string& path, int width, int height, int bands) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!gtiff) Fail(path);
  DatasetPtr ds(gtiff->Create(path.c_str(), width, height, bands, GDT_Byte, nullptr));
  if (!ds) Fail(path);
  double gt[6] = {500000.0, 10.0, 0.0, 5000000.0, 0.0, -10.0};
  OGRSpatialReference srs;
  srs.importFromEPSG(32633);
  if (ds->SetGeoTransform(gt) != CE_None || ds->SetSpatialRef(&srs) != CE_None) Fail(path);
  std::vector<GByte> row(width);
  for (int b = 1; b <= bands; ++b) {
    for (int y = 0; y < height; ++y) {
      // The pattern differs per band and wraps at 256: x=10, y=5 gives 25 in band 1 and 35 in band
      // 2.
      for (int x = 0; x < width; ++x) row[x] = static_cast<GByte>((x * b + y * 3) % 256);
      if (ds->GetRasterBand(b)->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1,
                                         GDT_Byte, 0, 0) != CE_None)
        Fail(path);
    }
  }
  return ds;
}

void WriteUtmTiff(const std::string& path) {
  DatasetPtr ds = CreateGeoTiff(path, 256, 256, 3);
  ds->SetMetadataItem("AREA_OR_POINT", "Area");
  ds->SetMetadataItem("TIFFTAG_SOFTWARE", "gdallib-bench");
}

void WriteMetadataTiff(const std::string& path, int items) {
  DatasetPtr ds = CreateGeoTiff(path, 16, 16, 1);
  CPLStringList list;
  for (int i = 0; i < items; ++i) {
    char key[32], value[64];
    // Zero padding keeps keys equally long and distinct, as in ITEM_00042, for both domain sizes.
    std::snprintf(key, sizeof key, "ITEM_%05d", i);
    std::snprintf(value, sizeof value, "value of item %d, some text", i);
    list.SetNameValue(key, value);
  }
  if (ds->SetMetadata(list.List(), "BENCH") != CE_None) Fail(path);
}

void WriteNetCDF(const std::string& path) {
  GDALDriver* netcdf = GetGDALDriverManager()->GetDriverByName("netCDF");
  if (!netcdf) Fail(path);
  DatasetPtr ds(netcdf->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
  if (!ds) Fail(path);
  auto root = ds->GetRootGroup();
  const GUInt64 ny = 64, nx = 64;
  auto dimY = root->CreateDimension("y", std::string(), std::string(), ny, nullptr);
  auto dimX = root->CreateDimension("x", std::string(), std::string(), nx, nullptr);
  if (!dimY || !dimX) Fail(path);
  const char* names[] = {"temperature", "salinity", "depth"};
  for (int v = 0; v < 3; ++v) {
    // The dimension order {y, x} makes x vary fastest, which matches the flat layout of `values`.
    auto array = root->CreateMDArray(names[v], {dimY, dimX},
                                     GDALExtendedDataType::Create(GDT_Float32), nullptr);
    if (!array) Fail(path);
    std::vector<float> values(ny * nx);
    // Offsets of 100 keep the variables apart, as i % 97 stays below 97: v=2, i=100 gives 203.
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(v * 100 + i % 97);
    // One write covers the whole array; the null step and stride mean adjacent elements in a
    // packed row-major buffer.
    const GUInt64 start[2] = {0, 0};
    const size_t count[2] = {static_cast<size_t>(ny), static_cast<size_t>(nx)};
    if (!array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32),
                      values.data()))
      Fail(path);
  }
}

void WriteTile(const std::string& path) {
  DatasetPtr ds = CreateGeoTiff(path, 64, 64, 3);
  ds->SetMetadataItem("AREA_OR_POINT", "Area");
  ds->SetMetadataItem("TIFFTAG_SOFTWARE", "gdallib-bench");
}

// A folder of `count` tiles named tile_NNNNN.tif. A folder whose marker names the same count
// is complete from an earlier run and is kept; any other is written afresh: one tile by GDAL,
// the others byte copies of it.
std::vector<std::string> TileFolder(const std::string& folder, int count) {
  namespace fs = std::filesystem;
  // Needs a count of at least 1, because tiles[0] is written and copied without a test.
  std::vector<std::string> tiles;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/tile_%05d.tif", i);
    tiles.push_back(folder + name);
  }
  const std::string marker = folder + "/.complete";
  const std::string expected = std::to_string(count);
  if (FILE* f = std::fopen(marker.c_str(), "r")) {
    char text[32] = {0};
    // The marker holds the bare number without a newline, so the whole text must match.
    const bool same = std::fgets(text, sizeof text, f) != nullptr && expected == text;
    std::fclose(f);
    if (same) return tiles;
  }
  std::error_code ec;
  // Old tiles have to go first: copy_file throws when its target already exists.
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  // WriteTile closes its dataset on return, so the copies below read a finished file.
  WriteTile(tiles[0]);
  for (int i = 1; i < count; ++i) fs::copy_file(tiles[0], tiles[i]);
  // Written last, so a run that stops during the copying leaves no marker and the next one
  // rebuilds the folder.
  FILE* f = std::fopen(marker.c_str(), "w");
  if (f == nullptr) Fail(marker);
  std::fputs(expected.c_str(), f);
  std::fclose(f);
  return tiles;
}

std::unique_ptr<BenchData> MakeData() {
  auto data = std::make_unique<BenchData>();
  if (dataDir.empty()) {
    std::string base = std::filesystem::temp_directory_path().string() + "/gdallib-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, hence a writable, null-terminated copy.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    data->folder = buf.data();
  } else {
    data->folder = std::filesystem::absolute(dataDir).lexically_normal().string();
    std::filesystem::create_directories(data->folder + "/misc");
  }
  const std::string misc = dataDir.empty() ? data->folder : data->folder + "/misc";
  data->smallFolder = TileFolder(data->folder + "/folder10", 10);
  // With bigFolderFiles at 10 both lists name folder10, and this second call finds the marker and
  // keeps the tiles.
  data->bigFolder = TileFolder(data->folder + "/folder" + std::to_string(bigFolderFiles),
                               bigFolderFiles);
  data->tif = misc + "/utm33.tif";
  data->nc = misc + "/three.nc";
  data->meta10 = misc + "/meta10.tif";
  data->meta10000 = misc + "/meta10000.tif";
  // Unlike the tiles, these files are rewritten on every run; the error code lets a missing one
  // pass.
  std::error_code ec;
  for (const std::string* f : {&data->tif, &data->nc, &data->meta10, &data->meta10000})
    std::filesystem::remove(*f, ec);
  WriteUtmTiff(data->tif);
  WriteNetCDF(data->nc);
  WriteMetadataTiff(data->meta10, 10);
  WriteMetadataTiff(data->meta10000, 10000);
  return data;
}

std::unique_ptr<BenchData>& Holder() {
  static std::unique_ptr<BenchData> holder;
  return holder;
}

}  // namespace

std::string dataDir;
int bigFolderFiles = 10000;

const BenchData& Data() {
  std::unique_ptr<BenchData>& holder = Holder();
  if (!holder) holder = MakeData();
  return *holder;
}

void RemoveData() {
  std::unique_ptr<BenchData>& holder = Holder();
  if (!holder) return;
  std::error_code ec;
  // A folder given by the user is left in place; only the temporary one is deleted.
  if (dataDir.empty()) std::filesystem::remove_all(holder->folder, ec);
  holder.reset();
}

long ResidentBytes() {
  long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second field counts resident pages, so 300 pages of 4096 bytes give 1228800. An
    // unreadable file gives 0.
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace bench

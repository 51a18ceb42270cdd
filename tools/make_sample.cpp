// Writes the bundled sample rasters that gdallib-info describes when given no input:
//   sample.tif  a georeferenced 4-band (RGB + alpha) GeoTIFF in UTM 33N with metadata in the
//               default domain and in a domain of its own;
//   sample.nc   a netCDF file with three variables, which GDAL reports as sub-datasets.
// Usage: gdallib-make-sample FOLDER
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The unique_ptr calls this only for a non-null dataset. GDALClose also flushes what is still
// cached, so each sample is complete on disk only once its writer function has returned and the
// pointer has gone out of scope.
struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

bool WriteGeoTiff(const std::string& path) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!gtiff) return false;
  const int width = 64, height = 48;
  char** options = CSLSetNameValue(nullptr, "PHOTOMETRIC", "RGB");
  // Each call may move the list, so its result has to be stored again. The list stays the
  // caller's: it is freed right after Create and before the null check, which covers the failing
  // path too.
  options = CSLSetNameValue(options, "ALPHA", "YES");
  DatasetPtr ds(gtiff->Create(path.c_str(), width, height, 4, GDT_Byte, options));
  CSLDestroy(options);
  if (!ds) return false;
  // The origin is the outer corner of the top left pixel, and the negative row step makes northing
  // fall as y grows. With 64 by 48 pixels of 30 m the raster ends at easting 501920 and northing
  // 4998560.
  double gt[6] = {500000.0, 30.0, 0.0, 5000000.0, 0.0, -30.0};
  ds->SetGeoTransform(gt);
  OGRSpatialReference srs;
  srs.importFromEPSG(32633);
  ds->SetSpatialRef(&srs);
  std::vector<GByte> row(width);
  for (int b = 1; b <= 4; ++b) {
    for (int y = 0; y < height; ++y) {
      // The band number scales the x step, so the colour bands differ; the remainder keeps the sum
      // within a byte. Band 2 at x=10, y=3 gets 10*4*2 + 3*5 = 95, and band 3 at x=63, y=47 gets
      // 991 % 256 = 223. Band 4, the alpha, is opaque throughout.
      for (int x = 0; x < width; ++x)
        row[x] = static_cast<GByte>(b == 4 ? 255 : (x * 4 * b + y * 5) % 256);
      if (ds->GetRasterBand(b)->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1,
                                         GDT_Byte, 0, 0) != CE_None)
        return false;
    }
  }
  ds->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", "gdallib sample raster");
  ds->SetMetadataItem("AREA_OR_POINT", "Area");
  ds->SetMetadataItem("SENSOR", "synthetic", "GDALLIB_SAMPLE");
  ds->SetMetadataItem("SCENE", "checkerboard ramp", "GDALLIB_SAMPLE");
  return true;
}

bool WriteNetCDF(const std::string& path) {
  GDALDriver* netcdf = GetGDALDriverManager()->GetDriverByName("netCDF");
  if (!netcdf) return false;
  DatasetPtr ds(netcdf->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
  if (!ds) return false;
  auto root = ds->GetRootGroup();
  const GUInt64 ny = 20, nx = 30;
  auto dimY = root->CreateDimension("y", std::string(), std::string(), ny, nullptr);
  auto dimX = root->CreateDimension("x", std::string(), std::string(), nx, nullptr);
  if (!dimY || !dimX) return false;
  const char* names[] = {"temperature", "salinity", "depth"};
  for (int v = 0; v < 3; ++v) {
    auto array = root->CreateMDArray(names[v], {dimY, dimX},
                                     GDALExtendedDataType::Create(GDT_Float32), nullptr);
    if (!array) return false;
    std::vector<float> values(ny * nx);
    // The three variables fill separate ranges, 0 to 96, 100 to 196 and 200 to 296, so a value
    // tells which one it came from. Cell 100 of salinity (v=1) holds 100 + 100 % 97 = 103.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(v * 100 + i % 97);
    const GUInt64 start[2] = {0, 0};
    const size_t count[2] = {static_cast<size_t>(ny), static_cast<size_t>(nx)};
    // The null step and stride stand for a step of one and a tightly packed buffer whose last
    // dimension varies fastest, which matches values filled as 20 rows of 30.
    if (!array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32),
                      values.data()))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gdallib-make-sample FOLDER\n");
    return 2;
  }
  // Drivers are looked up by name in both writers, so registration has to come before them.
  GDALAllRegister();
  const std::string folder = argv[1];
  if (!WriteGeoTiff(folder + "/sample.tif")) {
    std::fprintf(stderr, "gdallib-make-sample: cannot write %s/sample.tif: %s\n", folder.c_str(),
                 CPLGetLastErrorMsg());
    return 1;
  }
  if (!WriteNetCDF(folder + "/sample.nc")) {
    std::fprintf(stderr, "gdallib-make-sample: cannot write %s/sample.nc: %s\n", folder.c_str(),
                 CPLGetLastErrorMsg());
    return 1;
  }
  return 0;
}

#pragma once
// Rasters made with GDAL for the tests, and URIs that name them.
#include <gdal.h>

#include <string>
#include <utility>
#include <vector>

#include "host/uri.h"

namespace testsupport {

// A GeoTIFF of width x height with `bands` bands of `type`. `interpretations`, when given,
// sets the colour interpretation of band 1, 2, ... in turn.
void MakeGTiff(const std::string& path, int bands = 1, GDALDataType type = GDT_Byte,
               const std::vector<GDALColorInterp>& interpretations = {}, int width = 8,
               int height = 6);
// A GeoTIFF with `pages` images; GDAL reports them as sub-datasets "GTIFF_DIR:n:path".
void MakeMultiPageGTiff(const std::string& path, int pages);
// A GeoTIFF with a dataset mask in a side file (path + ".msk").
void MakeGTiffWithMaskFile(const std::string& path);
// A netCDF file with one 2-D Float32 variable of each name; GDAL reports them as sub-datasets
// NETCDF:"path":name in this order. False when the netCDF driver is missing.
bool MakeNetCDF(const std::string& path, const std::vector<std::string>& variables);
// A VRT of one band (band 1 of the 8 x 6 raster `bandSource`) whose SUBDATASETS metadata
// domain holds `entries` as its items, KEY and text: a list of sub-datasets of any names.
void WriteSubDatasetVrt(const std::string& path, const std::string& bandSource,
                        const std::vector<std::pair<std::string, std::string>>& entries);
// Writes a proxy file holding `text`.
void WriteProxy(const std::string& path, const std::string& text);

// The file URI of a local path.
urilib::URI FileURI(const std::string& path);

}  // namespace testsupport

#pragma once
// The rasters the benchmarks read, written with GDAL into a fresh temporary folder at start-up
// and removed at exit.
#include <string>

namespace bench {

struct BenchData {
  std::string folder;
  std::string tif;          // 3-band Byte GeoTIFF, UTM zone 33N (EPSG:32633), GeoKeys by GDAL
  std::string nc;           // netCDF with three variables, reported as three sub-datasets
  std::string meta10;       // GeoTIFF with a "BENCH" metadata domain of 10 items
  std::string meta10000;    // GeoTIFF with a "BENCH" metadata domain of 10 000 items
};

// Writes the files (once) and returns where they are. Raises std::runtime_error when GDAL
// cannot write one of them.
const BenchData& Data();
// Removes the folder again; called at the end of main.
void RemoveData();

// Resident set size of this process in bytes, from /proc/self/statm.
long ResidentBytes();

}  // namespace bench

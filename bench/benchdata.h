#pragma once
// The rasters the benchmarks read, written with GDAL. Without a data folder they go into a fresh
// temporary folder that is removed at exit; with one (--data_dir) they stay, and the folders of
// tiles are reused by the next run when they are complete.
#include <string>
#include <vector>

namespace bench {

struct BenchData {
  std::string folder;
  std::string tif;          // 3-band Byte GeoTIFF, UTM zone 33N (EPSG:32633), GeoKeys by GDAL
  std::string nc;           // netCDF with three variables, reported as three sub-datasets
  std::string meta10;       // GeoTIFF with a "BENCH" metadata domain of 10 items
  std::string meta10000;    // GeoTIFF with a "BENCH" metadata domain of 10 000 items
  // Small 3-band GeoTIFFs (EPSG:32633), copies of one file written by GDAL: a folder of 10 and
  // a folder of `bigFolderFiles` (10 000 unless told), so that the cost of the folder shows.
  std::vector<std::string> smallFolder;
  std::vector<std::string> bigFolder;
};

// Where Data() writes (empty: a temporary folder) and how many tiles the big folder holds; set
// before the first call of Data().
extern std::string dataDir;
extern int bigFolderFiles;

// Writes the files (once) and returns where they are. Raises std::runtime_error when GDAL
// cannot write one of them.
const BenchData& Data();
// Removes the folder again; called at the end of main.
void RemoveData();

// Resident set size of this process in bytes, from /proc/self/statm.
long ResidentBytes();

}  // namespace bench

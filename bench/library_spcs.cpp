// The State Plane lookup that every projected, non-metre CRS conversion makes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gdallib/spcsxref.h"
#include "host/common.h"

namespace bench {
namespace {

// NAD83 / Kentucky North (EPSG:2205) in US survey feet: a row of the table whose correction
// applies, so the lookup finds the record and compares its unit.
void BM_GetCorrectEPSG(benchmark::State& state) {
  const std::string folder = txt::narrow(str_PathExpand(L"$MORVANE_HOME/etc"));
  SPCSXRef table(folder.c_str());
  int code = 2205;
  if (table.getCorrectEPSG(code, "US survey foot") == code)
    state.SkipWithError("the State Plane table did not load or has no row for EPSG:2205");
  for (auto _ : state) benchmark::DoNotOptimize(table.getCorrectEPSG(code, "US survey foot"));
}
BENCHMARK(BM_GetCorrectEPSG)->Name("fast/getCorrectEPSG");

// Reading the whole table file row by row, as the table's one load per process does.
void BM_ReadUnitsTable(benchmark::State& state) {
  const std::string path = txt::narrow(str_PathExpand(L"$MORVANE_HOME/etc/spcs_units_xref.csv"));
  std::vector<std::string> fields;
  std::size_t rows = 0;
  for (auto _ : state) {
    CSVFile file(path);
    rows = 0;
    while (file.readRow(fields)) {
      ++rows;
      fields.clear();
    }
  }
  if (rows == 0) state.SkipWithError("the State Plane table file could not be read");
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadUnitsTable)->Name("fast/readUnitsTable");

}  // namespace
}  // namespace bench

// The State Plane lookup that every projected, non-metre CRS conversion makes.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace
}  // namespace bench

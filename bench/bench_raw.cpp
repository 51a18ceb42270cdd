// Raw-GDAL baseline of the memory check (library side in library_open.cpp).
#include <benchmark/benchmark.h>

#include <string>

#include "benchdata.h"
#include "raw.h"
#include "memory.h"

namespace bench {
namespace {

// Resident memory growth over memoryCycles enumerate + open + close cycles.
void BM_MemoryRaw(benchmark::State& state) {
  const std::string path = Data().tif;
  MeasureResidentGrowth(state, [&] { RawOpenClose(RawEnumerate(path)); });
}
BENCHMARK(BM_MemoryRaw)
    ->Name("memory/open_destroy/raw")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench

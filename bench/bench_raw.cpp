// Raw-GDAL baselines. Each has a library counterpart of the same name with "library" in place
// of "raw" (bench_library.cpp).
#include <benchmark/benchmark.h>
#include <cpl_string.h>
#include <gdal.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "benchdata.h"
#include "raw.h"
#include "threads.h"

namespace bench {
namespace {

const std::string& FileOf(int which) { return which == 0 ? Data().tif : Data().nc; }

void BM_DescribeRaw(benchmark::State& state, int which) {
  const std::string path = FileOf(static_cast<int>(which));
  for (auto _ : state) benchmark::DoNotOptimize(RawDescribe(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_DescribeRaw, tif, 0)->Name("describe/tif/raw")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DescribeRaw, nc, 1)->Name("describe/nc/raw")->Unit(benchmark::kMicrosecond);

void BM_CoveragesRaw(benchmark::State& state, int which) {
  const std::string path = FileOf(which);
  for (auto _ : state) benchmark::DoNotOptimize(RawEnumerate(path));
}
BENCHMARK_CAPTURE(BM_CoveragesRaw, tif, 0)->Name("coverages/tif/raw")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CoveragesRaw, nc, 1)->Name("coverages/nc/raw")->Unit(benchmark::kMicrosecond);

void BM_DescribeThreadsRaw(benchmark::State& state) {
  const std::string path = Data().tif;
  for (auto _ : state) benchmark::DoNotOptimize(RawDescribe(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescribeThreadsRaw)
    ->Name("describe_threads/tif/raw")
    ->Apply(ThreadCounts)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same items the library exports: every domain, every item split at its only "=".
void BM_MetadataRaw(benchmark::State& state, int items) {
  const std::string& path = items == 10 ? Data().meta10 : Data().meta10000;
  GDALDatasetH h = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr);
  if (!h) throw std::runtime_error("GDAL cannot open " + path);
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
    char** domains = GDALGetMetadataDomainList(h);
    for (char** d = domains; d && *d; ++d) {
      std::vector<std::pair<std::string, std::string>> members;
      for (char** i = GDALGetMetadata(h, *d); i && *i; ++i) {
        const char* eq = std::strchr(*i, '=');
        if (!eq || std::strchr(eq + 1, '=')) continue;
        members.emplace_back(std::string(*i, static_cast<std::size_t>(eq - *i)), std::string(eq + 1));
      }
      if (!members.empty()) out.emplace_back(*d, std::move(members));
    }
    CSLDestroy(domains);
    benchmark::DoNotOptimize(out.data());
  }
  GDALClose(h);
}
BENCHMARK_CAPTURE(BM_MetadataRaw, 10, 10)->Name("metadata/10/raw")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MetadataRaw, 10000, 10000)
    ->Name("metadata/10000/raw")
    ->Unit(benchmark::kMicrosecond);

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

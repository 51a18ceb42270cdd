// Library side of describe, on one thread and on several (raw counterparts in bench_raw.cpp).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "benchdata.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "host/common.h"
#include "host/uri.h"
#include "threads.h"

namespace bench {
namespace {

using korlin::gdallib::GDALDatasetWrapper;

// What a host does to describe a raster it is given: open it, read bands and pixel types, the
// grid boundary with its georeferencing, the metadata, the driver title and the file list.
long LibraryDescribe(const urilib::URI& uri) {
  GDALDatasetWrapper wrapper;
  wrapper.Open(uri);
  long sum = 0;
  const int bands = wrapper.GetRasterCount();
  for (int b = 1; b <= bands; ++b) sum += wrapper.GetPixelType(b);
  boost::shared_ptr<korlin::raster::GridBoundary> boundary = wrapper.GetGridBoundary(false);
  benchmark::DoNotOptimize(boundary.get());
  sum += static_cast<long>(wrapper.GetMetadata().size());
  sum += static_cast<long>(wrapper.GetDriverTitle().size());
  sum += static_cast<long>(wrapper.GetFileList().size());
  return sum;
}

void BM_DescribeLibrary(benchmark::State& state, int which) {
  const urilib::URI uri = urilib::URI::fromFile(txt::widen(which == 0 ? Data().tif : Data().nc));
  for (auto _ : state) benchmark::DoNotOptimize(LibraryDescribe(uri));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_DescribeLibrary, tif, 0)
    ->Name("describe/tif/library")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DescribeLibrary, nc, 1)
    ->Name("describe/nc/library")
    ->Unit(benchmark::kMicrosecond);

void BM_DescribeThreadsLibrary(benchmark::State& state) {
  const urilib::URI uri = urilib::URI::fromFile(txt::widen(Data().tif));
  for (auto _ : state) benchmark::DoNotOptimize(LibraryDescribe(uri));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescribeThreadsLibrary)
    ->Name("describe_threads/tif/library")
    ->Apply(ThreadCounts)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench

// Library side of the metadata export on small and large domains (raw in bench_raw.cpp).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "benchdata.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "host/common.h"
#include "host/uri.h"

namespace bench {
namespace {

void BM_MetadataLibrary(benchmark::State& state, int items) {
  // Any count other than 10 selects the large file, so a new size needs its own file and branch
  // here.
  const std::string& path = items == 10 ? Data().meta10 : Data().meta10000;
  korlin::gdallib::GDALDatasetWrapper wrapper;
  // Opened outside the loop, so the timing covers building and freeing the map but not the open.
  wrapper.Open(urilib::URI::fromFile(txt::widen(path)));
  for (auto _ : state) {
    std::map<std::wstring, boost::shared_ptr<MifObject>> metadata = wrapper.GetMetadata();
    benchmark::DoNotOptimize(metadata.size());
  }
}
// The first 10 only labels the capture; the second is passed as `items`.
BENCHMARK_CAPTURE(BM_MetadataLibrary, 10, 10)
    ->Name("metadata/10/library")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MetadataLibrary, 10000, 10000)
    ->Name("metadata/10000/library")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench

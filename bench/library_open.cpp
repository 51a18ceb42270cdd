// The identifier URI round trip, lock handles and the memory check (raw counterpart of the
// memory check in bench_raw.cpp).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "benchdata.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/identifieruri.h"
#include "host/common.h"
#include "host/uri.h"
#include "memory.h"

namespace bench {
namespace {

using korlin::gdallib::GDALDatasetWrapper;

urilib::URI FileURI(const std::string& path) { return urilib::URI::fromFile(txt::widen(path)); }

// What coverage enumeration writes and Open reads: build an identifier URI of a netCDF
// sub-dataset with one configuration item, write it as text, parse the text and read it back.
void BM_IdentifierURI(benchmark::State& state) {
  const std::wstring entity = std::wstring(korlin::gdallib::TagAuthority) + L",2019";
  const std::wstring id = L"NETCDF:\"" + txt::widen(Data().nc) + L"\":temperature";
  const std::wstring item = L"AWS_NO_SIGN_REQUEST=YES";
  for (auto _ : state) {
    urilib::URI built = urilib::URI::fromTagParts(entity, L"GDALIdentifier");
    built.addQueryItem(L"id", id);
    built.addQueryItem(L"config", item);
    const urilib::URI parsed(built.toString());
    std::wstring value = parsed.getQueryItemValue(L"id");
    std::vector<std::wstring> items = parsed.getAllQueryItemValues(L"config");
    benchmark::DoNotOptimize(value.data());
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_IdentifierURI)->Name("fast/identifier_uri");

void BM_LockInScope(benchmark::State& state) {
  GDALDatasetWrapper wrapper;
  wrapper.Open(FileURI(Data().tif));
  for (auto _ : state) {
    boost::shared_ptr<void> handle = wrapper.LockInScopeIfNecessary();
    benchmark::DoNotOptimize(handle.get());
  }
}
BENCHMARK(BM_LockInScope)->Name("fast/LockInScopeIfNecessary");

void OpenDestroy(const urilib::URI& uri) {
  GDALDatasetWrapper wrapper;
  wrapper.Open(uri);
}

void BM_MemoryLibrary(benchmark::State& state) {
  const urilib::URI uri = FileURI(Data().tif);
  MeasureResidentGrowth(state, [&] { OpenDestroy(uri); });
}
BENCHMARK(BM_MemoryLibrary)
    ->Name("memory/open_destroy/library")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench

// Fast paths that stand at the start of every request.
#include <benchmark/benchmark.h>

#include "gdallib/environment.h"

namespace bench {
namespace {

// After the set-up: one shared acquisition of the environment lock and a test of the flag.
void BM_Initialize(benchmark::State& state) {
  korlin::gdallib::Environment::Initialize();
  for (auto _ : state) korlin::gdallib::Environment::Initialize();
}
BENCHMARK(BM_Initialize)->Name("fast/Initialize");

}  // namespace
}  // namespace bench

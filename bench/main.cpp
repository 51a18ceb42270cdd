// gdallib-bench: the library against raw GDAL, in one process and one run.
//
// Own flags (taken out before Google Benchmark sees the command line):
//   --memory_cycles=N   Open/destroy cycles of the memory benchmarks (default 100000)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "benchdata.h"
#include "gdallib/environment.h"
#include "threads.h"

namespace bench {

long memoryCycles = 100000;
long memoryWarmupCycles = 1000;

void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int n : {1, 2, 4, 8})
    if (n <= cores || n == 1) b->Threads(n);
  if (cores > 1 && cores < 8 && cores != 2 && cores != 4) b->Threads(cores);
}

}  // namespace bench

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const char* flag = "--memory_cycles=";
    if (i > 0 && std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      bench::memoryCycles = std::atol(argv[i] + std::strlen(flag));
      if (bench::memoryCycles < 1) bench::memoryCycles = 1;
      if (bench::memoryWarmupCycles > bench::memoryCycles) bench::memoryWarmupCycles = bench::memoryCycles;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  // The library's own set-up registers GDAL's drivers with its configuration; the raw
  // baselines then run against the same registered drivers and options.
  korlin::gdallib::Environment::Initialize();
  try {
    bench::Data();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gdallib-bench: %s\n", e.what());
    return 1;
  }
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::AddCustomContext("memory_cycles", std::to_string(bench::memoryCycles));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::RemoveData();
  return 0;
}

// gdallib-bench: the library against raw GDAL, in one process and one run.
//
// Own flags (taken out before Google Benchmark sees the command line):
//   --memory_cycles=N      Open/destroy cycles of the memory benchmarks (default 100000)
//   --pairs_out=FILE       after the Google Benchmark suite, run the interleaved suite (pairs.h)
//                          and write its figures to FILE
//   --pair_rounds=N        rounds of each interleaved comparison (default 15)
//   --pair_time=S          seconds of one side of a describe pair per round (default 0.12)
//   --thread_time=S        seconds of one thread-scaling measurement (default 0.3)
//   --data_dir=DIR         keep the rasters in DIR and reuse its complete tile folders
//   --big_folder_files=N   tiles of the big folder (default 10000)
//   --describe_once=PATH   only run the host sequence on PATH once and exit (for strace)
//   --describe_raw=PATH    only run the raw describe on PATH once and exit
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "benchdata.h"
#include "gdallib/environment.h"
#include "memory.h"
#include "pairs.h"

namespace bench {

long memoryCycles = 100000;
long memoryWarmupCycles = 1000;

}  // namespace bench

namespace {

// The value of "--name=VALUE" in `arg`, or nullptr when `arg` is another flag.
const char* FlagValue(const char* arg, const char* name) {
  const std::size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  bench::PairSettings pairs;
  std::string pairsOut, once;
  bool onceRaw = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = nullptr;
    if (i == 0) {
      args.push_back(argv[i]);
    } else if ((v = FlagValue(a, "--memory_cycles"))) {
      bench::memoryCycles = std::max(1L, std::atol(v));
      if (bench::memoryWarmupCycles > bench::memoryCycles) bench::memoryWarmupCycles = bench::memoryCycles;
    } else if ((v = FlagValue(a, "--pairs_out"))) {
      pairsOut = v;
    } else if ((v = FlagValue(a, "--pair_rounds"))) {
      pairs.rounds = std::max(1, std::atoi(v));
    } else if ((v = FlagValue(a, "--pair_time"))) {
      pairs.seconds = std::atof(v);
    } else if ((v = FlagValue(a, "--thread_time"))) {
      pairs.threadSeconds = std::atof(v);
    } else if ((v = FlagValue(a, "--data_dir"))) {
      bench::dataDir = v;
    } else if ((v = FlagValue(a, "--big_folder_files"))) {
      bench::bigFolderFiles = std::max(1, std::atoi(v));
    } else if ((v = FlagValue(a, "--describe_once"))) {
      once = v;
    } else if ((v = FlagValue(a, "--describe_raw"))) {
      once = v;
      onceRaw = true;
    } else {
      args.push_back(argv[i]);
    }
  }

  // The library's own set-up registers GDAL's drivers with its configuration; the raw
  // baselines then run against the same registered drivers and options.
  korlin::gdallib::Environment::Initialize();
  if (!once.empty()) {
    try {
      bench::DescribeOnce(once, onceRaw);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "gdallib-bench: %s\n", e.what());
      return 1;
    }
    return 0;
  }

  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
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
  int status = 0;
  if (!pairsOut.empty()) {
    try {
      bench::RunPairs(pairs, pairsOut);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "gdallib-bench: %s\n", e.what());
      status = 1;
    }
  }
  bench::RemoveData();
  return status;
}

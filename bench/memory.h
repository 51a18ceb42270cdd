#pragma once
#include <benchmark/benchmark.h>

#include "benchdata.h"

namespace bench {

// How many Open/destroy cycles the memory benchmarks run (--memory_cycles=N, default 100000).
extern long memoryCycles;
// Cycles run before the first reading of the resident size, so that one-time set-up (driver
// state, PROJ database, caches that fill once) is not counted as growth.
extern long memoryWarmupCycles;

// Runs `cycle` memoryWarmupCycles times, then memoryCycles times, and reports the growth of the
// resident size over the measured cycles (and with the warm-up) as counters.
template <typename Cycle>
void MeasureResidentGrowth(benchmark::State& state, Cycle cycle) {
  for (auto _ : state) {
    const long start = ResidentBytes();
    for (long i = 0; i < memoryWarmupCycles; ++i) cycle();
    const long before = ResidentBytes();
    for (long i = 0; i < memoryCycles; ++i) cycle();
    const long after = ResidentBytes();
    state.counters["cycles"] = static_cast<double>(memoryCycles);
    state.counters["rss_growth_bytes"] = static_cast<double>(after - before);
    state.counters["rss_growth_with_warmup_bytes"] = static_cast<double>(after - start);
    state.counters["rss_after_bytes"] = static_cast<double>(after);
  }
}

}  // namespace bench

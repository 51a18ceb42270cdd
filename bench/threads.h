#pragma once
#include <benchmark/benchmark.h>

namespace bench {

// The thread counts of the scaling benchmarks: 1, 2, 4 and 8, leaving out those above the
// machine's core count and adding the core count itself on a machine with fewer than 8 cores.
void ThreadCounts(benchmark::internal::Benchmark* b);

// How many Open/destroy cycles the memory benchmarks run (--memory_cycles=N, default 100000).
extern long memoryCycles;
// Cycles run before the first reading of the resident size, so that one-time set-up (driver
// state, PROJ database, caches that fill once) is not counted as growth.
extern long memoryWarmupCycles;

}  // namespace bench

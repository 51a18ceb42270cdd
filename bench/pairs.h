#pragma once
// The interleaved suite of gdallib-bench: each library-vs-raw pair measured side by side, round
// by round in one run, the opens per coverage counted from GDAL's own log, and thread scaling on
// a warmed, persistent pool of threads. Writes one JSON document that report.py reads.
#include <string>

namespace bench {

struct PairSettings {
  int rounds = 15;             // rounds of every interleaved comparison
  double seconds = 0.12;       // time of one side of a describe pair in one round
  double threadSeconds = 0.3;  // time of one thread-scaling measurement
};

// Runs the suite and writes its figures to `out`. Raises std::runtime_error when a describe
// fails or the file cannot be written.
void RunPairs(const PairSettings& settings, const std::string& out);

// One host sequence (or with `raw`, one raw describe) of `path`, for a count of the file's
// opens from outside (strace).
void DescribeOnce(const std::string& path, bool raw);

}  // namespace bench

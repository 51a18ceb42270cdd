#include "pairs.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchdata.h"
#include "gdallib/gdaldatasetwrapper.h"
#include "host/common.h"
#include "host/uri.h"
#include "library.h"
#include "raw.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// GDALOpenEx's debug line of every dataset it opens, as CPLDebug hands it on (category first).
const char* const kOpenSucceeds = "GDAL: GDALOpen(";

volatile long sink = 0;  // where results go, so that no call is optimised away

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Nanoseconds per call of `op`, run for at least `seconds` and at least three times.
double TimePerCall(const std::function<long()>& op, double seconds) {
  const Clock::time_point start = Clock::now();
  long calls = 0;
  double elapsed = 0;
  do {
    sink = sink + op();
    ++calls;
    elapsed = Seconds(Clock::now() - start);
  } while (elapsed < seconds || calls < 3);
  return elapsed * 1e9 / static_cast<double>(calls);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of per-round ratios with their spread (smallest, largest, coefficient of variation).
json RatioFigures(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  double mean = 0;
  for (double r : ratios) mean += r;
  mean /= static_cast<double>(ratios.size());
  double var = 0;
  for (double r : ratios) var += (r - mean) * (r - mean);
  var /= static_cast<double>(ratios.size());
  return {{"median", Median(ratios)},
          {"min", *std::min_element(ratios.begin(), ratios.end())},
          {"max", *std::max_element(ratios.begin(), ratios.end())},
          {"cv", mean > 0 ? std::sqrt(var) / mean : 0.0},
          {"rounds", ratios.size()}};
}

// Runs `sides` round by round, each for `seconds` per round, forwards in even rounds and
// backwards in odd ones; gives the nanoseconds per call of every side in every round.
std::vector<std::vector<double>> Interleave(const std::vector<std::function<long()>>& sides,
                                            int rounds, double seconds) {
  for (const auto& side : sides) sink = sink + side();  // warm-up: caches, PROJ, drivers
  std::vector<std::vector<double>> times(sides.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t s = r % 2 == 0 ? k : sides.size() - 1 - k;
      times[s].push_back(TimePerCall(sides[s], seconds));
    }
  }
  return times;
}

json Pair(const std::string& name, const std::vector<double>& library,
          const std::vector<double>& raw) {
  return {{"name", name},
          {"library_ns", Median(library)},
          {"raw_ns", Median(raw)},
          {"ratio", RatioFigures(library, raw)}};
}

// GDAL's log of opens: with CPL_DEBUG on, GDALOpenEx logs "GDALOpen(NAME, this=...) succeeds
// as DRIVER" for every dataset it opens. The handler of this thread counts those naming `file`.
struct OpenLog {
  std::string file;
  int opens = 0;
};

void CPL_STDCALL CountOpen(CPLErr cls, CPLErrorNum, const char* message) {
  auto* log = static_cast<OpenLog*>(CPLGetErrorHandlerUserData());
  if (cls == CE_Debug && message && std::strncmp(message, kOpenSucceeds, std::strlen(kOpenSucceeds)) == 0 &&
      std::strstr(message, log->file.c_str()) != nullptr)
    ++log->opens;
}

// Turns CPL_DEBUG on for the scope and restores the caller's value afterwards.
class DebugOn {
 public:
  DebugOn() {
    if (const char* v = CPLGetConfigOption("CPL_DEBUG", nullptr)) before_ = v, had_ = true;
    CPLSetConfigOption("CPL_DEBUG", "ON");
  }
  ~DebugOn() { CPLSetConfigOption("CPL_DEBUG", had_ ? before_.c_str() : nullptr); }
  DebugOn(const DebugOn&) = delete;
  DebugOn& operator=(const DebugOn&) = delete;

 private:
  std::string before_;
  bool had_ = false;
};

// Pushes the counting handler on this thread for the scope.
class HandlerInScope {
 public:
  explicit HandlerInScope(OpenLog* log) { CPLPushErrorHandlerEx(CountOpen, log); }
  ~HandlerInScope() { CPLPopErrorHandler(); }
  HandlerInScope(const HandlerInScope&) = delete;
  HandlerInScope& operator=(const HandlerInScope&) = delete;
};

int CountOpens(const std::string& file, const std::function<long()>& describe) {
  OpenLog log{file, 0};
  DebugOn debug;
  HandlerInScope handler(&log);
  sink = sink + describe();
  return log.opens;
}

// A pool of persistent threads, as a host's pool runs: started once, every thread warmed by the
// caller before timing. Throughput runs `op(thread)` on the first `active` threads until a
// common end time and sums their rates (calls per second of each thread over its own time).
class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this, i] { Work(i); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int size() const { return static_cast<int>(workers_.size()); }

  // Runs `op` once on each of the first `active` threads.
  void RunOnce(int active, const std::function<long(int)>& op) { Run(active, op, 0.0); }

  // Calls per second, summed over the first `active` threads, of `op` run for `seconds`.
  double Throughput(int active, const std::function<long(int)>& op, double seconds) {
    Run(active, op, seconds);
    double sum = 0;
    for (int i = 0; i < active; ++i) sum += rates_[i];
    return sum;
  }

 private:
  void Run(int active, const std::function<long(int)>& op, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    op_ = &op;
    active_ = std::min(active, size());
    seconds_ = seconds;
    rates_.assign(workers_.size(), 0.0);
    errors_.clear();
    done_ = 0;
    // A common start a little ahead, so that every thread is awake when timing begins.
    start_ = Clock::now() + std::chrono::milliseconds(5);
    ++generation_;
    wake_.notify_all();
    finished_.wait(lock, [this] { return done_ == active_; });
    op_ = nullptr;
    if (!errors_.empty()) throw std::runtime_error(errors_);
  }

  void Work(int index) {
    unsigned long seen = 0;
    for (;;) {
      const std::function<long(int)>* op;
      Clock::time_point start;
      double seconds;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || (generation_ != seen && index < active_); });
        if (quit_) return;
        seen = generation_;
        op = op_;
        start = start_;
        seconds = seconds_;
      }
      double rate = 0;
      std::string error;
      try {
        std::this_thread::sleep_until(start);
        const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
        long calls = 0;
        Clock::time_point now;
        do {
          sink = sink + (*op)(index);
          ++calls;
          now = Clock::now();
        } while (now < end);
        rate = static_cast<double>(calls) / Seconds(now - start);
      } catch (const std::exception& e) {
        error = e.what();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        rates_[index] = rate;
        if (!error.empty()) errors_ = error;
        ++done_;
      }
      finished_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  bool quit_ = false;
  unsigned long generation_ = 0;
  const std::function<long(int)>* op_ = nullptr;
  int active_ = 0;
  double seconds_ = 0;
  Clock::time_point start_;
  std::vector<double> rates_;
  std::string errors_;
  int done_ = 0;
};

// An open dataset of the library and of raw GDAL on the same file, for the metadata pair.
struct OpenMetadata {
  explicit OpenMetadata(const std::string& path)
      : raw(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)) {
    if (!raw) throw std::runtime_error("GDAL cannot open " + path);
    library.Open(urilib::URI::fromFile(txt::widen(path)));
  }
  ~OpenMetadata() { GDALClose(raw); }
  OpenMetadata(const OpenMetadata&) = delete;
  OpenMetadata& operator=(const OpenMetadata&) = delete;

  // GetMetadata alone, as the figure has always been taken (the host sequence reads the fields).
  long Library() { return static_cast<long>(library.GetMetadata().size()); }
  long Raw() { return RawMetadata(raw); }

  GDALDatasetH raw;
  korlin::gdallib::GDALDatasetWrapper library;
};

json MetadataPair(const std::string& name, const std::string& path, const PairSettings& s,
                  double seconds) {
  OpenMetadata open(path);
  auto t = Interleave({[&] { return open.Library(); }, [&] { return open.Raw(); }}, s.rounds, seconds);
  return Pair(name, t[0], t[1]);
}

// Thread scaling: 1 and `top` threads, library and raw, interleaved round by round; the speed-up
// of each side per round and the ratio of the two speed-ups.
json Scaling(Pool& pool, const std::string& name, const std::function<const std::string&(int)>& file,
             int top, const PairSettings& s) {
  const std::function<long(int)> library = [&](int i) { return HostSequence(file(i)); };
  const std::function<long(int)> raw = [&](int i) { return RawDescribe(file(i)); };
  // Warm every thread on both sides: its first describe opens PROJ's database.
  for (int w = 0; w < 2; ++w) {
    pool.RunOnce(top, library);
    pool.RunOnce(top, raw);
  }
  const int sides = 4;  // library 1, raw 1, library top, raw top
  std::vector<std::vector<double>> rate(sides);
  for (int r = 0; r < s.rounds; ++r) {
    for (int k = 0; k < sides; ++k) {
      const int side = r % 2 == 0 ? k : sides - 1 - k;
      const int threads = side < 2 ? 1 : top;
      rate[side].push_back(pool.Throughput(threads, side % 2 == 0 ? library : raw, s.threadSeconds));
    }
  }
  std::vector<double> librarySpeedUp, rawSpeedUp;
  for (int r = 0; r < s.rounds; ++r) {
    librarySpeedUp.push_back(rate[2][r] / rate[0][r]);
    rawSpeedUp.push_back(rate[3][r] / rate[1][r]);
  }
  return {{"name", name},
          {"threads", top},
          {"library_1", Median(rate[0])},
          {"raw_1", Median(rate[1])},
          {"library_top", Median(rate[2])},
          {"raw_top", Median(rate[3])},
          {"library_speedup", RatioFigures(rate[2], rate[0])},
          {"raw_speedup", RatioFigures(rate[3], rate[1])},
          {"relative", RatioFigures(librarySpeedUp, rawSpeedUp)}};
}

}  // namespace

void RunPairs(const PairSettings& s, const std::string& out) {
  const BenchData& data = Data();
  const std::string& small = data.smallFolder.front();
  const std::string& big = data.bigFolder.front();
  json doc;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  doc["cores"] = cores;
  doc["rounds"] = s.rounds;

  // Opens of the file per coverage, from GDAL's log (successful opens).
  auto lib = [](const std::string& p) { return [p] { return HostSequence(p); }; };
  auto raw = [](const std::string& p) { return [p] { return RawDescribe(p); }; };
  sink = sink + HostSequence(small) + HostSequence(data.nc);  // one-time set-up not in the count
  doc["opens"] = {
      {"tif", {{"library", CountOpens(small, lib(small))}, {"raw", CountOpens(small, raw(small))}, {"coverages", 1}}},
      {"nc", {{"library", CountOpens(data.nc, lib(data.nc))}, {"raw", CountOpens(data.nc, raw(data.nc))}, {"coverages", 3}}}};

  // Describe in both folders: library and raw, 10 and big folder, all four interleaved.
  auto t = Interleave({lib(small), raw(small), lib(big), raw(big)}, s.rounds, s.seconds);
  doc["pairs"] = json::array();
  doc["pairs"].push_back(Pair("host sequence, GeoTIFF, 10-file folder", t[0], t[1]));
  doc["pairs"].push_back(Pair("host sequence, GeoTIFF, " + std::to_string(data.bigFolder.size()) + "-file folder", t[2], t[3]));
  doc["folder"] = {{"files", data.bigFolder.size()},
                   {"library", RatioFigures(t[2], t[0])},
                   {"raw", RatioFigures(t[3], t[1])}};
  auto nc = Interleave({lib(data.nc), raw(data.nc)}, s.rounds, s.seconds);
  doc["pairs"].push_back(Pair("host sequence, netCDF, 3 sub-datasets", nc[0], nc[1]));
  doc["pairs"].push_back(MetadataPair("GetMetadata, 10 items", data.meta10, s, s.seconds / 2));
  doc["pairs"].push_back(MetadataPair("GetMetadata, 10 000 items", data.meta10000, s, s.seconds / 2));

  // Where the time of one describe goes, step by step, in the 10-file folder: library and raw
  // calls alternate, for as long as one round of the folder pairs takes.
  {
    StepTimes library(std::size(kHostSteps)), rawSteps(std::size(kRawSteps));
    const Clock::time_point start = Clock::now();
    while (Seconds(Clock::now() - start) < 2 * s.seconds * s.rounds / 4) {
      sink = sink + HostSequence(small, &library);
      sink = sink + RawDescribe(small, &rawSteps);
    }
    auto steps = [](const char* const* names, const std::vector<double>& ns) {
      json out = json::array();
      for (std::size_t i = 0; i < ns.size(); ++i) out.push_back({{"step", names[i]}, {"ns", ns[i]}});
      return out;
    };
    doc["steps"] = {{"library", steps(kHostSteps, library.PerCall())},
                    {"raw", steps(kRawSteps, rawSteps.PerCall())}};
  }

  // Thread scaling on one pool of as many threads as cores: at 8 threads, distinct files
  // (thread i describes tile i of the 10-file folder) and one shared file; at the core count,
  // when that is more than 8, the tiles again (thread i takes tile i mod 10).
  const int top = cores >= 8 ? 8 : cores;
  doc["scaling"] = json::array();
  if (top > 1) {
    Pool pool(std::max(top, cores));
    const std::vector<std::string>& tiles = data.smallFolder;
    const auto tile = [&](int i) -> const std::string& {
      return tiles[static_cast<std::size_t>(i) % tiles.size()];
    };
    doc["scaling"].push_back(Scaling(pool, "distinct files", tile, top, s));
    doc["scaling"].push_back(Scaling(pool, "one shared file", [&](int) -> const std::string& {
      return tiles.front();
    }, top, s));
    if (cores > top) doc["scaling"].push_back(Scaling(pool, "distinct files", tile, cores, s));
  }

  std::ofstream file(out);
  file << doc.dump(2) << "\n";
  if (!file) throw std::runtime_error("cannot write " + out);
}

void DescribeOnce(const std::string& path, bool raw) {
  sink = sink + (raw ? RawDescribe(path) : HostSequence(path));
}

}  // namespace bench

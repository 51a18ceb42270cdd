// A multi-threaded host: reads the pixels of several coverages at once, each thread through its
// own GDALDatasetWrapper, under the library's locking rules, and checks that every thread read
// what one thread alone reads. With no input it reads the coverages of the bundled sample.
// Usage: threaded_reader [THREADS [PATH-or-URI ...]]
// The guide docs/hosting.md quotes the parts between the snippet markers.
#include <gdallib/gdallib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;

// [snippet read]
// Reads every pixel of every band of `coverage` as double and hashes them (FNV-1a over the
// values' bytes, so that a wrong pixel anywhere changes the result).
std::uint64_t ReadCoverage(const urilib::URI& coverage) {
  GDALDatasetWrapper wrapper;  // this thread's own wrapper
  wrapper.Open(coverage);      // thread-safe: any number of threads open at once
  std::uint64_t hash = 1469598103934665603ull;
  const int bands = wrapper.GetRasterCount();
  for (int b = 1; b <= bands; ++b) {
    // The handle holds the global open lock when the dataset needed a thread-unsafe driver
    // (and nothing otherwise). Hold it for as long as GDAL objects of this dataset are used
    // directly; let it go before calling GetGridBoundary, GetMetadata, Open or the identifier's
    // get_Coverages/get_DefaultCoverage/get_Attributes, which may take the lock themselves,
    // and before the wrapper goes (declared after the wrapper, it goes first).
    boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    const int width = band->GetXSize();
    const int height = band->GetYSize();
    std::vector<double> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      if (band->RasterIO(GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0,
                         nullptr) != CE_None) {
        ErrorException error(__FILE__, "ReadCoverage");
        error.Throw(__LINE__, "GDAL could not read a row.");
      }
      for (double value : row) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
      }
    }
  }  // the lock handle goes at the end of each band's scope
  return hash;
}
// [end snippet]

}  // namespace

int main(int argc, char** argv) {
  const int threadCount = argc > 1 ? std::atoi(argv[1]) : 8;
  std::vector<std::string> inputs(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (inputs.empty()) {
    const std::string sample = txt::narrow(str_PathExpand(L"$MORVANE_HOME/share/gdallib/sample"));
    inputs = {sample + "/sample.tif", sample + "/sample.nc"};
  }
  if (threadCount < 1) {
    std::fprintf(stderr, "threaded_reader: THREADS must be at least 1\n");
    return 2;
  }

  try {
    korlin::gdallib::Environment::Initialize();
    // [snippet threads]
    const GridCoverageIdentifierGDAL identifier;  // one identifier serves every thread
    std::vector<urilib::URI> coverages;
    for (const std::string& input : inputs) {
      for (const urilib::URI& c : identifier.get_Coverages(urilib::URI::fromFile(txt::widen(input)))) {
        coverages.push_back(c);
      }
    }
    // What one thread alone reads, coverage by coverage.
    std::vector<std::uint64_t> expected;
    for (const urilib::URI& coverage : coverages) expected.push_back(ReadCoverage(coverage));

    // Every thread reads every coverage, each starting at another one, all at once. An
    // exception must not leave a thread: it is kept and reported by the main thread.
    std::mutex resultsLock;
    std::vector<std::string> problems;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < coverages.size(); ++i) {
          const std::size_t c = (i + static_cast<std::size_t>(t)) % coverages.size();
          std::string problem;
          try {
            if (ReadCoverage(coverages[c]) != expected[c]) problem = "different pixels";
          } catch (const ErrorException& e) {
            problem = e.ToString();
          }
          if (!problem.empty()) {
            std::lock_guard<std::mutex> guard(resultsLock);
            problems.push_back(txt::narrow(identifier.get_DisplayName(coverages[c])) + ": " + problem);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // [end snippet]

    for (const std::string& problem : problems) std::fprintf(stderr, "threaded_reader: %s\n", problem.c_str());
    std::printf("threaded_reader: %d threads read %zu coverages each, %zu problem(s)\n",
                threadCount, coverages.size(), problems.size());
    return problems.empty() ? 0 : 1;
  } catch (const ErrorException& e) {
    std::fprintf(stderr, "threaded_reader: %s\n", e.ToString().c_str());
    return 1;
  }
}

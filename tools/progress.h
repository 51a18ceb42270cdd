#pragma once
// The progress line on stderr: inputs done of all known so far, coverages, failures, rate and
// time left, rewritten in place on a terminal; and the summary line at the end of a run.
#include <chrono>
#include <cstddef>
#include <string>

namespace gdallibinfo {

struct Counts {
  std::size_t admitted = 0;    // inputs read so far
  std::size_t known = 0;       // inputs known so far: read, or listed and still to come
  bool allKnown = false;       // `known` is all of them
  std::size_t finished = 0;    // written or skipped
  std::size_t written = 0;     // inputs in the output
  std::size_t coverages = 0;
  std::size_t failed = 0;
  std::size_t sideFiles = 0;   // skipped: side files of another raster of a scan
  std::size_t nonRasters = 0;  // skipped: files of a scan that no GDAL raster driver takes
  std::size_t otherShares = 0;    // left to the other shares of a --shard run
  std::size_t resumed = 0;        // already complete in the output file of a --resume run
  std::size_t resumedFailed = 0;  // lines of failed inputs in that file
  std::size_t runFailures = 0;    // failures of the run itself: listings, lists
};

class Progress {
 public:
  // `shown`: whether a progress line is wanted at all; `terminal`: whether stderr is one (the
  // line is then rewritten in place, otherwise printed as a line now and then).
  Progress(bool shown, bool terminal);

  bool shown() const { return shown_; }
  // Redraws the line when it is due (or always with `force`).
  void Update(const Counts& counts, bool force = false);
  // Takes the line off the terminal, so that other text on stderr starts on a clean line.
  void Clear();
  // The summary line of a run, in place of the progress line.
  void Summary(const Counts& counts, bool interrupted);

 private:
  std::string Line(const Counts& counts) const;
  void Write(const std::string& text);

  bool shown_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace gdallibinfo

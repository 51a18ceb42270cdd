/*
 * Turns the counts it is handed into one stderr line and limits how often that line is drawn. On a
 * terminal a draw erases the previous one and ends without a newline, so Clear must run before
 * other text goes to stderr; elsewhere each draw is a line of its own. There is no lock here: the
 * run calls it from the thread that writes the output.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace gdallibinfo {
namespace {

const char* const kPrefix = "gdallib-info: ";
const char* const kEraseLine = "\r\033[K";
constexpr std::chrono::milliseconds kTerminalInterval{100};
constexpr std::chrono::milliseconds kLogInterval{2000};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Rounds to the nearest second and leaves hours unpadded: 3725.4 gives 1:02:05.
std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

}  // namespace

Progress::Progress(bool shown, bool terminal)
    : shown_(shown), terminal_(terminal), start_(std::chrono::steady_clock::now()), last_(start_) {}

std::string Progress::Line(const Counts& c) const {
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start_);
  const double rate = elapsed > 0 ? static_cast<double>(c.finished) / elapsed : 0.0;
  std::ostringstream line;
  line.setf(std::ios::fixed);
  line.precision(1);
  line << kPrefix << c.finished << "/" << c.known << (c.allKnown ? "" : "+") << " inputs, "
       << c.coverages << " coverages, " << c.failed << " failed, "
       << (c.sideFiles + c.nonRasters) << " skipped, " << rate << " files/s";
  // A zero rate would divide by zero, and the unsigned difference needs finished to be at most
  // known.
  if (c.allKnown && rate > 0) {
    line << ", " << Clock(static_cast<double>(c.known - c.finished) / rate) << " left";
  }
  return line.str();
}

void Progress::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Progress::Update(const Counts& counts, bool force) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // last_ starts at construction, so an unforced first line also waits a full interval.
  if (!force && now - last_ < (terminal_ ? kTerminalInterval : kLogInterval)) return;
  last_ = now;
  if (terminal_) {
    Write(kEraseLine + Line(counts));
    drawn_ = true;
  } else {
    Write(Line(counts) + "\n");
  }
}

void Progress::Clear() {
  // drawn_ is set only on a terminal, which keeps the escape sequence out of logs.
  if (drawn_) Write(kEraseLine);
  drawn_ = false;
}

void Progress::Summary(const Counts& c, bool interrupted) {
  if (!shown_) return;
  Clear();
  std::ostringstream line;
  line.setf(std::ios::fixed);
  line.precision(2);
  line << kPrefix << (interrupted ? "interrupted: " : "") << c.written << " inputs, "
       << c.coverages << " coverages, " << c.failed << " failed, "
       << (c.sideFiles + c.nonRasters) << " skipped (" << c.sideFiles << " side files, "
       << c.nonRasters << " not rasters), ";
  // resumedFailed grows as inputs are read, resumed only when their turn to be written comes, so
  // an interrupted run may have just the former.
  if (c.resumed > 0 || c.resumedFailed > 0) {
    line << c.resumed << " already in the output (" << c.resumedFailed << " failed), ";
  }
  if (c.otherShares > 0) line << c.otherShares << " in other shares, ";
  line << Seconds(std::chrono::steady_clock::now() - start_) << " s\n";
  Write(line.str());
}

}  // namespace gdallibinfo

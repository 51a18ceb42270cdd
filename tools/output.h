#pragma once
// Where a run's output goes (standard output, or the file of -o), each input's output written
// whole; and, for a resumed run, which inputs that file already holds complete.
//
// A stream file (--jsonl, text) is appended to one input at a time, each with whole write
// calls, so a run killed at any point leaves complete lines and at most one torn last line.
// A --json document is written to a temporary file beside FILE and renamed over it once
// complete, so FILE is either the old one or the whole new one.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "runrecord.h"
#include "sidefiles.h"

namespace gdallibinfo {

// The exit status of a run that failed as a whole and that a batch engine should run again:
// the output could not be written, a folder or prefix could not be listed, a list of inputs
// could not be read. EX_TEMPFAIL of <sysexits.h>.
constexpr int kRetryStatus = 75;

// What one line of a stream file says about its input.
struct LineInfo {
  std::string key;          // InputKey() of the line's input
  // Which of its input's lines this is, for a format of several lines per input (one per
  // coverage): a part met again in a run of lines of one input starts another occurrence.
  std::string part;
  bool failed = false;      // the input failed (its line has an error)
  bool runFailure = false;  // the line records a failure of the run itself, redone on resume
  // The files of the input's coverages, when the format records them: a resumed scan makes
  // the side-file claims of a raster from them instead of describing it again.
  bool hasFiles = false;
  std::vector<CoverageFiles> coverages;
};

// Reads one line (without its newline) of a stream format into `info`; false when the text
// is no line of that format.
using LineReader = bool (*)(const std::string& line, LineInfo& info);

// A line format that a resumed run can read back: how a line is read, and whether one input
// may take several lines (one per coverage), so that the last input's lines in a file are not
// known to be all there.
struct LineFormat {
  LineReader read = nullptr;
  bool linesPerCoverage = false;
};

// The inputs whose lines are complete in the file of a resumed run.
class ResumedLines {
 public:
  // Reads `path` (a missing or empty file holds nothing). A torn last line (no newline) is
  // cut off; lines of a failure of the run itself are taken out (the file is then rewritten
  // through a temporary file and a rename), so that their inputs are done again; with a
  // format of several lines per input, so are the last input's lines. Returns ""
  // or the message of what went wrong, with `usage` telling whether it is the caller's (the
  // file is no output of this format) rather than the system's.
  std::string Load(const std::string& path, const LineFormat& format, bool& usage);
  // What the file says of one input.
  struct Line {
    bool failed = false;  // one of its lines is of a failed input
    bool hasFiles = false;
    std::vector<CoverageFiles> coverages;
  };
  // Whether the next occurrence of the input of `key` is already in the file, and what its
  // lines say: each complete occurrence answers yes once, so an input listed twice and written
  // once is done once more.
  bool Take(const std::string& key, Line& line);

  // Whether the file holds a complete occurrence of the input of `key` not yet taken.
  bool Holds(const std::string& key) const { return remaining_.count(key) > 0; }

  std::size_t inputs() const { return inputs_; }   // complete inputs kept (each occurrence)
  std::size_t failed() const { return failed_; }   // of them, failed inputs
  std::size_t dropped() const { return dropped_; } // lines taken out (torn, run failures, ...)

 private:
  struct Remaining {
    std::size_t lines = 0;
    std::size_t failed = 0;
    Line line;
  };
  std::unordered_map<std::string, Remaining> remaining_;
  std::size_t inputs_ = 0, failed_ = 0, dropped_ = 0;
};

// Removes the temporary files beside `path` that runs of this tool made and that no living run
// holds (each run holds a lock on its own for as long as it lives).
void RemoveStaleTemps(const std::string& path);

class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens the output: standard output when `path` is empty; else FILE, truncated, or with
  // `append` added to; with `whole` (a document) a temporary file beside it. Temporary files
  // beside FILE left by runs that have ended are removed first; `record` is kept with FILE.
  // Returns "" or the message.
  std::string Open(const std::string& path, bool whole, bool append, const RunRecord& record);
  // Writes all of `text`; false on failure (error() tells why).
  bool Write(const std::string& text);
  // The end of a complete run: the file flushed to its disk and closed, a document's
  // temporary file renamed to FILE. False on failure.
  bool Commit();
  // The end of an interrupted run: a document's temporary file removed, FILE untouched. Only
  // system calls, so that it may run while other threads still write.
  void Abandon();
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what);

  int fd_ = 1;
  bool own_ = false;
  std::string path_;
  std::string temp_;
  std::string error_;
};

}  // namespace gdallibinfo

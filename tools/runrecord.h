#pragma once
// The record of the options that decide how a run writes each input, kept with its output file
// so that a resumed run can tell an output of its own kind from one that a run of other options
// wrote, which it must not append to. (Which inputs a file holds is told by its lines: a
// resumed run whose first input is not among them is refused too, see Run. The inputs may be
// given another way, a list instead of a folder to scan, and still be the same.)
//
// The record travels with FILE as its extended attribute kRunAttribute, so the folder holds
// only what the user asked for (shards of an array job side by side, globbed by name) and a
// rename or `mv` keeps it. Where the file system takes no user attributes (NFSv3, FAT, an
// older tmpfs), it is the side file FILE + kRunSideFileSuffix. A file without a record (a copy
// made without its attributes) is resumed unchecked.
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace gdallibinfo {

extern const char* const kRunAttribute;
extern const char* const kRunSideFileSuffix;

// The fields that decide the output, each named as the user gives it, in a fixed order.
class RunRecord {
 public:
  static RunRecord Of(const Options& options);
  // The record as kept: a JSON object of the fields, on one line.
  std::string Text() const;
  // Reads a kept record; false when `text` is no record.
  static bool Parse(const std::string& text, RunRecord& record);
  // "" when both records decide the same output, else what differs, in words.
  std::string Difference(const RunRecord& earlier) const;

  std::vector<std::pair<std::string, std::string>> fields;
};

// Reads the record kept with `path` into `record`: false when there is none (or it cannot be
// read as one).
bool LoadRunRecord(const std::string& path, RunRecord& record);
// Keeps `record` with the output open as `fd` (a regular file; `path` names it where FILE
// itself will be, for the side file). A record that cannot be kept is no failure of the run:
// the output is whole without it.
void KeepRunRecord(int fd, const std::string& path, const RunRecord& record);

}  // namespace gdallibinfo

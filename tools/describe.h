#pragma once
// One input described through the library's public interface, as a JSON object, with the
// GDAL messages met on the describing thread; and the text form of that object.
#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sidefiles.h"

namespace gdallibinfo {

struct DescribeOptions {
  bool ignoreGeoreferencing = false;
  bool metadata = true;
  bool stac = false;            // also a STAC Item per coverage (Described::items)
  std::string stacCollection;   // the Items' collection, or empty
  bool stacStatistics = false;  // the Items' band statistics and histograms computed
  bool stacChecksum = false;    // the Items' data assets with file:checksum
};

// Collects GDAL's failure and warning messages raised on the thread that owns it: pushes a
// thread-local error handler when made and pops it when destroyed (the library installs none).
// Debug messages still go to GDAL's process-wide handler.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Forgets what was collected so far.
  void Clear();
  // GDAL's failure messages since Clear, distinct, in order.
  const std::vector<std::string>& failures() const { return failures_; }
  // GDAL's warning messages since Clear, distinct, in order; past a bound, one closing entry
  // says how many more there were.
  std::vector<std::string> Warnings() const;
  // The failure messages as one text ("" when there were none).
  std::string Detail() const;

  void Add(bool failure, const char* message);

 private:
  std::vector<std::string> failures_;
  std::vector<std::string> warnings_;
  std::size_t droppedFailures_ = 0;
  std::size_t droppedWarnings_ = 0;
};

struct Described {
  nlohmann::ordered_json json;  // the input's object
  std::string error;            // the library's message when the input failed, else ""
  std::size_t coverages = 0;
  std::vector<CoverageFiles> files;  // each coverage's driver and files, in coverage order
  std::vector<nlohmann::ordered_json> items;  // with DescribeOptions::stac: one per coverage
};

// Describes `input` (a path or a URI) through get_Datasets, get_Coverages and a wrapper per
// coverage. `capture` must belong to this thread; it is cleared first.
Described DescribeInput(const std::string& input, const DescribeOptions& options,
                        MessageCapture& capture);

// The object of an input that failed before the library saw it (a folder without
// --recursive, a listing that failed).
Described FailedInput(const std::string& input, const std::string& error,
                      const std::string& detail);

// The text form of one input object.
void PrintText(const nlohmann::ordered_json& input, std::ostream& out);

// The line on stderr for a failed input: "gdallib-info: INPUT: MESSAGE" (and GDAL's detail).
std::string ErrorLine(const nlohmann::ordered_json& input);

// The JSON text of `value` and a line end, indented by `indent` (-1: on one line). Text that is
// not UTF-8 keeps its bytes: each byte that is not part of a valid UTF-8 sequence is written as
// the escape \udcXX (XX the byte in lower-case hex), as the host's wide text holds it.
std::string JsonText(const nlohmann::ordered_json& value, int indent);
// The compact one-line JSON of an input (JsonText on one line).
std::string JsonLine(const nlohmann::ordered_json& input);
// The value of a JSON text as JsonText writes it, each escape \udcXX back to the byte it stands
// for; discarded (is_discarded()) when the text is not JSON.
nlohmann::ordered_json ParseJsonText(const std::string& text);

}  // namespace gdallibinfo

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
  // A readable local file that no driver opens is asked whether any raster driver recognises
  // it, for its detail. A scan, which skips such files and asks that question itself, saves it.
  bool askRecognised = true;
  // Where the Items go, as absolute paths: the output file (the Items' self link; empty for
  // standard output), the folder local hrefs are relative to (empty: absolute hrefs), and the
  // Collection's file (empty without a collection).
  std::string stacSelf;
  std::string stacRelativeTo;
  std::string stacCollectionFile;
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
  // Why it failed, when known (both are in the object's "detail"): the system's reason (a file
  // that cannot be read), and GDAL's messages or reason.
  std::string reason;
  std::string gdalDetail;
  std::size_t coverages = 0;
  std::vector<CoverageFiles> files;  // each coverage's driver and files, in coverage order
  std::vector<nlohmann::ordered_json> items;  // with DescribeOptions::stac: one per coverage
};

// Describes `input` (a path or a URI) through get_Datasets, get_Coverages and a wrapper per
// coverage. `capture` must belong to this thread; it is cleared first.
Described DescribeInput(const std::string& input, const DescribeOptions& options,
                        MessageCapture& capture);

// The object of an input that failed before the library saw it (a folder without
// --recursive, a listing that failed), with the system's reason and GDAL's detail, if any.
Described FailedInput(const std::string& input, const std::string& error, const std::string& reason,
                      const std::string& detail);

// The text form of one input object.
void PrintText(const nlohmann::ordered_json& input, std::ostream& out);

// The line on stderr for a failed input, Printable: "gdallib-info: INPUT: MESSAGE", and its
// reasons when known, "(system: REASON; GDAL: DETAIL)".
std::string ErrorLine(const Described& described);

}  // namespace gdallibinfo

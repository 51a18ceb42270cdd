#include "lineformats.h"

#include <nlohmann/json.hpp>

#include "describe.h"
#include "inputs.h"
#include "sidefiles.h"
#include "stac.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

bool ReadJsonLine(const std::string& line, LineInfo& info) {
  const ordered_json j = ParseJsonText(line);
  if (!j.is_object()) return false;
  const auto input = j.find("input");
  if (input == j.end() || !input->is_string()) return false;
  info.key = input->get<std::string>();
  const auto error = j.find("error");
  info.failed = error != j.end() && error->is_string();
  info.runFailure = info.failed && FailureOfError(error->get<std::string>()) == Failure::kRetry;
  info.coverages.clear();
  const auto coverages = j.find("coverages");
  info.hasFiles = coverages != j.end() && coverages->is_array();
  if (!info.hasFiles) return true;
  for (const auto& coverage : *coverages) {
    // The line names the driver by its long name; what the ledger asks is whether it is a VRT.
    CoverageFiles known;
    const auto driver = coverage.find("driver");
    if (driver != coverage.end() && driver->is_string()) known.driver = driver->get<std::string>();
    if (known.driver == kVrtDriverTitle) known.driver = kVrtDriver;
    const auto files = coverage.find("files");
    if (files != coverage.end() && files->is_array()) {
      for (const auto& file : *files) {
        if (file.is_string()) known.files.push_back(file.get<std::string>());
      }
    }
    info.coverages.push_back(std::move(known));
  }
  return true;
}

// A --stac line: one Item of one coverage of its input, which the Item names in its
// properties; its id tells the coverages of one input apart. A failed input writes no Item,
// so every line is of an input that did not fail. The Item's asset hrefs are not GDAL's file
// names: a resumed scan describes a raster again when a file's side-file verdict needs it.
bool ReadStacLine(const std::string& line, LineInfo& info) {
  const ordered_json j = ParseJsonText(line);
  if (!j.is_object()) return false;
  const auto id = j.find("id");
  const auto properties = j.find("properties");
  if (id == j.end() || !id->is_string() || properties == j.end() || !properties->is_object()) return false;
  const auto input = properties->find(kInputProperty);
  if (input == properties->end() || !input->is_string()) return false;
  info.key = input->get<std::string>();
  info.part = id->get<std::string>();
  return true;
}

}  // namespace

LineFormat ResumableLines(Format format) {
  LineFormat lines;
  switch (format) {
    case Format::kJsonLines:
      lines.read = ReadJsonLine;  // one line per input
      break;
    case Format::kStac:
      lines.read = ReadStacLine;
      lines.linesPerCoverage = true;
      break;
    default:
      break;
  }
  return lines;
}

std::string InputKey(const std::string& input) { return input; }

}  // namespace gdallibinfo

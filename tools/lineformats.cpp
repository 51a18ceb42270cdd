#include "lineformats.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "describe.h"
#include "inputs.h"
#include "safetext.h"
#include "sidefiles.h"
#include "stac.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

bool IsRunFailure(const std::string& error) {
  return error == kListFailedMessage || error.compare(0, std::strlen(kListReadMessage), kListReadMessage) == 0;
}

bool ReadJsonLine(const std::string& line, LineInfo& info) {
  const ordered_json j = ParseJsonText(line);
  if (!j.is_object()) return false;
  // A name that is not UTF-8 is found again by its exact bytes (its "input_bytes").
  if (!NameBytes(j, "input", info.key)) return false;
  const auto error = j.find("error");
  info.failed = error != j.end() && error->is_string();
  info.runFailure = info.failed && IsRunFailure(error->get<std::string>());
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
    // The files' exact bytes: "files_bytes" when a name is not UTF-8.
    const auto exact = coverage.find(BytesKey("files"));
    const bool encoded = exact != coverage.end() && exact->is_array();
    const auto files = encoded ? exact : coverage.find("files");
    if (files != coverage.end() && files->is_array()) {
      for (const auto& file : *files) {
        std::string name;
        if (!file.is_string()) continue;
        if (!encoded) {
          name = file.get<std::string>();
        } else if (!PercentDecoded(file.get_ref<const std::string&>(), name)) {
          return false;
        }
        known.files.push_back(std::move(name));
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
  if (!NameBytes(*properties, kInputProperty, info.key)) return false;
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

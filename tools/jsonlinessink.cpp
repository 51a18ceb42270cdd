// --jsonl: one compact JSON object per input and line, each written as soon as it and every
// input before it are described; a resumed run reads the lines back (ReadJsonLine).
#include "inputs.h"
#include "sink.h"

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

class JsonLinesSink : public Sink {
 public:
  std::string Render(const Described& described) const override { return JsonLine(described.json); }
  LineFormat Lines() const override {
    LineFormat lines;
    lines.read = ReadJsonLine;  // one line per input
    return lines;
  }
};

}  // namespace

std::unique_ptr<Sink> MakeJsonLinesSink() { return std::make_unique<JsonLinesSink>(); }

}  // namespace gdallibinfo

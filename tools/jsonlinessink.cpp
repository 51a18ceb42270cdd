// --jsonl: one compact JSON object per input and line, each written as soon as it and every
// input before it are described; a resumed run reads the lines back (ReadJsonLine).
#include "inputs.h"
#include "safetext.h"
#include "sink.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

bool ReadJsonLine(const std::string& line, LineInfo& info) {
  const ordered_json j = ParseJsonText(line);
  if (!j.is_object()) return false;
  // A name that is not UTF-8 is found again by its exact bytes (its "input_bytes").
  if (!NameBytes(j, "input", info.key)) return false;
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

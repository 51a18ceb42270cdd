// --stac: one STAC Item per coverage and line (made by the describe, see stac.h), streamed like
// --jsonl; a resumed run reads the Items back (ReadStacLine).
#include "sink.h"
#include "stac.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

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

class StacSink : public Sink {
 public:
  // Items need no metadata domains.
  DescribeOptions Describing(const Options& options) const override {
    DescribeOptions describing{options.ignoreGeoreferencing, false, true, options.stacCollection};
    describing.stacStatistics = options.stacStatistics;
    describing.stacChecksum = options.stacChecksum;
    return describing;
  }
  std::string Render(const Described& described) const override {
    std::string lines;
    for (const ordered_json& item : described.items) lines += JsonLine(item);
    return lines;
  }
  LineFormat Lines() const override {
    LineFormat lines;
    lines.read = ReadStacLine;
    lines.linesPerCoverage = true;
    return lines;
  }
};

}  // namespace

std::unique_ptr<Sink> MakeStacSink() { return std::make_unique<StacSink>(); }

}  // namespace gdallibinfo

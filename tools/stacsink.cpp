// --stac: one STAC Item per coverage and line (made by the describe, see stac.h), streamed like
// --jsonl; a resumed run reads the Items back (ReadStacLine). --stac-format itemcollection: the
// same Items in one FeatureCollection document, written once complete.
#include "safetext.h"
#include "sink.h"
#include "inputs.h"
#include "stac.h"
#include "staccollection.h"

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
  if (!NameBytes(*properties, kInputProperty, info.key)) return false;
  info.part = id->get<std::string>();
  return true;
}

const char* const kItemCollectionStart = "{\"type\":\"FeatureCollection\",\"features\":[\n";
const char* const kItemCollectionEnd = "]}\n";

class StacSink : public Sink {
 public:
  // Items need no metadata domains; their links and hrefs need where the output goes.
  DescribeOptions Describing(const Options& options) const override {
    DescribeOptions describing;
    describing.ignoreGeoreferencing = options.ignoreGeoreferencing;
    describing.metadata = false;
    describing.stac = true;
    describing.stacCollection = options.stacCollection;
    describing.stacStatistics = options.stacStatistics;
    describing.stacChecksum = options.stacChecksum;
    if (!options.output.empty()) {
      describing.stacSelf = AbsolutePath(options.output);
      if (options.stacRelativeHrefs) {
        describing.stacRelativeTo = describing.stacSelf.substr(0, describing.stacSelf.find_last_of('/') + 1);
      }
    }
    describing.stacCollectionFile = StacCollectionPath(options);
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

// The Items of every input, one a line as StacSink renders them, joined into one document.
class StacItemCollectionSink : public StacSink {
 public:
  bool whole() const override { return true; }
  std::string Take(std::string rendered) override {
    for (std::size_t start = 0; start < rendered.size();) {
      std::size_t end = rendered.find('\n', start);
      if (end == std::string::npos) end = rendered.size();
      if (end > start) {
        if (!features_.empty()) features_ += ",\n";
        features_.append(rendered, start, end - start);
      }
      start = end + 1;
    }
    return "";
  }
  std::string Finish() override {
    std::string document = kItemCollectionStart + features_ + (features_.empty() ? "" : "\n") + kItemCollectionEnd;
    features_.clear();
    return document;
  }
  LineFormat Lines() const override { return LineFormat(); }

 private:
  std::string features_;
};

}  // namespace

std::unique_ptr<Sink> MakeStacSink() { return std::make_unique<StacSink>(); }
std::unique_ptr<Sink> MakeStacItemCollectionSink() { return std::make_unique<StacItemCollectionSink>(); }

}  // namespace gdallibinfo

// --json: one document {"inputs": [...]} of every input's object, written once complete. An
// input's object travels from its describe to the document as CBOR, which keeps text that is not
// UTF-8 byte for byte (a worker process sends it so; the run's own describes make it alike).
#include <cstdint>
#include <vector>

#include "safetext.h"
#include "sink.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

constexpr int kDocumentIndent = 2;

class JsonSink : public Sink {
 public:
  std::string Render(const Described& described) const override {
    const std::vector<std::uint8_t> cbor = ordered_json::to_cbor(described.json);
    return std::string(cbor.begin(), cbor.end());
  }
  bool whole() const override { return true; }
  std::string Take(std::string rendered) override {
    inputs_.push_back(ordered_json::from_cbor(rendered.begin(), rendered.end()));
    return "";
  }
  std::string Finish() override {
    ordered_json document;
    document["inputs"] = std::move(inputs_);
    inputs_ = ordered_json::array();
    return JsonText(document, kDocumentIndent);
  }

 private:
  ordered_json inputs_ = ordered_json::array();
};

}  // namespace

std::unique_ptr<Sink> MakeJsonSink() { return std::make_unique<JsonSink>(); }

}  // namespace gdallibinfo

// The text form: one block per input, written as each is described (PrintText renders it).
#include <sstream>

#include "sink.h"

namespace gdallibinfo {
namespace {

class TextSink : public Sink {
 public:
  std::string Render(const Described& described) const override {
    std::ostringstream text;
    PrintText(described.json, text);
    text << "\n";
    return text.str();
  }
};

}  // namespace

std::unique_ptr<Sink> MakeTextSink() { return std::make_unique<TextSink>(); }

}  // namespace gdallibinfo

/*
 * Supplies the describe settings a sink uses unless it overrides them, and maps each output format
 * to a new sink owned by the caller.
 */
#include "sink.h"

namespace gdallibinfo {

DescribeOptions Sink::Describing(const Options& options) const {
  DescribeOptions describing;
  describing.ignoreGeoreferencing = options.ignoreGeoreferencing;
  describing.metadata = options.metadata;
  return describing;
}

std::unique_ptr<Sink> MakeSink(Format format) {
  switch (format) {
    case Format::kJson:
      return MakeJsonSink();
    case Format::kJsonLines:
      return MakeJsonLinesSink();
    case Format::kStac:
      return MakeStacSink();
    case Format::kStacItemCollection:
      return MakeStacItemCollectionSink();
    // Breaks rather than returns, so a value outside the listed formats also reaches the text sink
    // below.
    case Format::kText:
      break;
  }
  return MakeTextSink();
}

std::string InputKey(const std::string& input) { return input; }

}  // namespace gdallibinfo

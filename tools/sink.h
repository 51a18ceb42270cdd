#pragma once
// One output format: how a described input is rendered, whether the output is one document
// written once complete or a stream written input by input, and how a resumed run reads the
// format's lines back. Each format is one sink in a source file of its own (textsink.cpp,
// jsonsink.cpp, jsonlinessink.cpp, stacsink.cpp); MakeSink picks it.
#include <memory>
#include <string>

#include "describe.h"
#include "options.h"
#include "output.h"

namespace gdallibinfo {

class Sink {
 public:
  virtual ~Sink() = default;

  // What the describe makes for this format.
  virtual DescribeOptions Describing(const Options& options) const;
  // One described input as this format writes it (a text block, a line, a line per coverage),
  // or for a document its part as Take reads it back. Runs where the input was described: on
  // a thread of the run or of a worker process.
  virtual std::string Render(const Described& described) const = 0;
  // Whether the output is one document, written once every input is in it.
  virtual bool whole() const { return false; }
  // What to write now of one rendered input, in input order: a stream writes it as it is; a
  // document keeps it and writes nothing yet.
  virtual std::string Take(std::string rendered) { return rendered; }
  // What to write once every input is taken: a document's text; nothing for a stream.
  virtual std::string Finish() { return ""; }
  // How a resumed run reads the format's lines; `read` is null when it cannot be resumed.
  virtual LineFormat Lines() const { return LineFormat(); }
};

std::unique_ptr<Sink> MakeTextSink();
std::unique_ptr<Sink> MakeJsonSink();
std::unique_ptr<Sink> MakeJsonLinesSink();
std::unique_ptr<Sink> MakeStacSink();
std::unique_ptr<Sink> MakeStacItemCollectionSink();

// The sink of a format.
std::unique_ptr<Sink> MakeSink(Format format);

// The key under which an input's line is found again: its text, byte for byte (a name that is
// not UTF-8 is read back to its bytes from its percent-encoded "input_bytes").
std::string InputKey(const std::string& input);

}  // namespace gdallibinfo

// The output file of a resumed run, read back: ResumedLines::Load with the line reader of the
// --jsonl or the --stac sink (the first byte picks: even --jsonl, odd --stac) on a file holding
// the rest of the input. A file that is no output of the format is refused: an expected outcome.
// What Load keeps must be whole lines of the format that are no run failures, and a --jsonl file
// once loaded loads again unchanged.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fuzzsupport.h"
#include "output.h"
#include "sink.h"

namespace {

const fuzzsupport::ScratchFile& Scratch() {
  static const fuzzsupport::ScratchFile file(fuzzsupport::ScratchPath(".resume"));
  return file;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using gdallibinfo::Format;
  const bool stac = (data[0] & 1) != 0;
  const gdallibinfo::LineFormat format =
      gdallibinfo::MakeSink(stac ? Format::kStac : Format::kJsonLines)->Lines();
  const std::string& path = Scratch().path();
  fuzzsupport::WriteBytes(path, data + 1, size - 1);

  gdallibinfo::ResumedLines resumed;
  bool usage = false;
  if (!resumed.Load(path, format, usage).empty()) {
    FUZZ_CHECK(usage);  // the scratch file can be read and written: only a foreign line is refused
    return 0;
  }
  const std::string kept = ReadAll(path);
  FUZZ_CHECK(kept.empty() || kept.back() == '\n');
  std::istringstream lines(kept);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    gdallibinfo::LineInfo info;
    FUZZ_CHECK(format.read(line, info));
    FUZZ_CHECK(!info.runFailure);
    ++count;
  }
  FUZZ_CHECK(resumed.inputs() <= count);
  FUZZ_CHECK(resumed.failed() <= resumed.inputs());

  if (!stac) {
    gdallibinfo::ResumedLines again;
    FUZZ_CHECK(again.Load(path, format, usage).empty());
    FUZZ_CHECK(ReadAll(path) == kept);
    FUZZ_CHECK(again.inputs() == resumed.inputs() && again.dropped() == 0);
  }
  return 0;
}

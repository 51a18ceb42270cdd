/*
 * Turns emitted inputs into output text through the sink, with any error line sent to stderr
 * first.
 */
#include "writer.h"

#include <cstdio>

namespace gdallibinfo {

bool OrderedWriter::Write(const Planner::Emitted& emitted) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!emitted.errorLine.empty()) {
    progress_.Clear();
    std::fwrite(emitted.errorLine.data(), 1, emitted.errorLine.size(), stderr);
    std::fflush(stderr);
  }
  // True even after an error line: false means only that output_ failed.
  if (emitted.kind != Planner::Emitted::Kind::kWrite) return true;
  const std::string text = sink_.Take(emitted.rendered);
  return text.empty() || output_.Write(text);
}

bool OrderedWriter::Finish() {
  // The sink is used before the lock is taken, so every Write must have returned.
  const std::string text = sink_.Finish();
  std::lock_guard<std::mutex> hold(lock_);
  return text.empty() || output_.Write(text);
}

}  // namespace gdallibinfo

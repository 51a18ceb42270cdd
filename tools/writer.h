#pragma once
// The ordered writer: what the planner emits, taken in input order, written to the run's output
// through the format's sink, with failed inputs' lines on stderr. An input's output is written
// whole under the writer's lock, which an exit takes first so that it never tears one.
#include <mutex>

#include "output.h"
#include "planner.h"
#include "progress.h"
#include "sink.h"

namespace gdallibinfo {

class OrderedWriter {
 public:
  OrderedWriter(Output& output, Sink& sink, Progress& progress)
      : output_(output), sink_(sink), progress_(progress) {}

  // Writes one emitted input (or only its line on stderr); false when the output failed.
  bool Write(const Planner::Emitted& emitted);
  // After the last input: what the sink keeps to the end (a document); false when it failed.
  bool Finish();
  std::mutex& lock() { return lock_; }

 private:
  Output& output_;
  Sink& sink_;
  Progress& progress_;
  std::mutex lock_;
};

}  // namespace gdallibinfo

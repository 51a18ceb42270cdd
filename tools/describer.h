#pragma once
// Describers: where the inputs of a run are described. The planner hands each describe over as
// a Task and takes its Answer back; a describer runs it on the calling thread (InProcess) or in
// a worker process of the run (InWorkerProcesses, which describes on the calling thread when its
// worker has gone). Either gives the same answer: what to describe and how to tell a raster from
// a non-raster is decided here, in DescribeTask, for both.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputs.h"
#include "options.h"
#include "sidefiles.h"
#include "sink.h"

namespace gdallibinfo {

// One describe, as the planner hands it over.
struct Task {
  Item item;
  // The input's place in the run (its admission number), or, for a file of a scan described
  // ahead of its turn as a possible owner of side files, kAhead.
  std::uint64_t sequence = 0;
  static constexpr std::uint64_t kAhead = ~std::uint64_t{0};
};

// What a describe hands back for one input.
struct Answer {
  std::string rendered;   // the sink's rendering of the input
  std::string errorLine;  // a failed input's line on stderr
  std::vector<CoverageFiles> files;  // a file of a scan: its coverages' files, for the ledger
  std::size_t coverages = 0;
  bool failed = false;
  bool nonRaster = false;  // a file of a scan that no raster driver takes: not a raster of it
};

class Describer {
 public:
  // One thread's way to the describer: tasks started on it are answered in the order they were
  // started. Made, used and destroyed on that one thread.
  class Channel {
   public:
    virtual ~Channel() = default;
    // How many tasks may be started before the oldest one's answer is asked for.
    virtual std::size_t depth() const = 0;
    virtual void Start(const Task& task) = 0;
    // The answer to the oldest task started and not yet answered.
    virtual Answer Finish() = 0;
  };

  virtual ~Describer() = default;
  // The channel of the run's thread number `index` (0, 1, ...).
  virtual std::unique_ptr<Channel> Open(std::size_t index) = 0;

  // Describes on the calling thread.
  static std::unique_ptr<Describer> InProcess(const Options& options, const Sink& sink);
  // Forks `processes` worker processes serving `channels` channels (call it while the process
  // runs no other thread); null when they cannot be made (too many open files, no memory).
  static std::unique_ptr<Describer> InWorkerProcesses(const Options& options, const Sink& sink,
                                                    std::size_t channels, std::size_t processes);
};

}  // namespace gdallibinfo

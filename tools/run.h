#pragma once
// A run over all inputs: one reader thread takes inputs from the source and admits them to the
// planner (planner.h), N threads describe what the planner hands out through a describer
// (describer.h: in this process, or in worker processes of the run), and the calling thread
// writes what the planner emits, strictly in input order, through the format's sink (sink.h),
// each input as soon as it and all before it are done. At most a bounded window of inputs is
// between reading and writing, so memory stays flat however many inputs there are (--json
// alone keeps every answer for its one document).
#include "inputs.h"
#include "options.h"

namespace gdallibinfo {

// Runs the inputs of `source` and returns the exit status: 0, 1 when an input failed, 2 when
// the output of a resumed run was written by a run of other options or inputs, 75 when the run
// itself failed where running it again may mend it (Failure::kRetry, the output), or 128 +
// the signal's number when SIGINT or SIGTERM stopped the run.
int Run(const Options& options, InputSource& source);

}  // namespace gdallibinfo

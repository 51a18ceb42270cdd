#pragma once
// A run over all inputs: one reader thread takes inputs from the source, N worker threads
// describe them (each with its own GDAL message capture), and the calling thread writes the
// answers strictly in input order, each as soon as it and all before it are done. At most a
// bounded window of inputs is between reading and writing, so memory stays flat however many
// inputs there are (--json alone keeps every answer for its one document).
#include "inputs.h"
#include "options.h"

namespace gdallibinfo {

// Runs the inputs of `source` and returns the exit status: 0, 1 when an input failed, or
// 128 + the signal's number when SIGINT or SIGTERM stopped the run.
int Run(const Options& options, InputSource& source);

}  // namespace gdallibinfo

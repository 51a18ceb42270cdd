#pragma once
// What both describers share: one describe, from what it needs to know of its input (a
// Request, the form a worker process can be sent) to its Answer.
#include <string>
#include <vector>

#include "describe.h"
#include "describer.h"

namespace gdallibinfo {

struct Request {
  std::string input;
  std::string error, detail;  // an input that failed before any describe
  std::string reason;         // and the system's reason, if any (detail: GDAL's)
  bool scanned = false;       // a file found by a scan: tell a non-raster from a failure
  std::string gdalName;       // a scanned file's name for GDAL
  bool noSign = false;        // a scanned file of a public S3 prefix
  // A file of an S3 folder whose listing the run registered with the library: a worker process
  // registers it too (the names travel once per folder and channel).
  std::string listingFolder;
  std::vector<std::string> listingNames;
  // A file of a local folder of a scan: the folder, whose names are in force on the describing
  // thread (ListingInForce); a worker process is sent them when its channel moves to the folder.
  std::string listedFolder;
  std::vector<std::string> listedNames;
};

Request RequestOf(const Item& item);

// Describes one input on the calling thread (`capture` is its own) and renders it with `sink`.
Answer DescribeTask(const Options& options, const Sink& sink, const Request& request,
                    MessageCapture& capture);

// The answer for an input whose describe failed in the tool itself, with `error` as its message.
Answer FailedTask(const Options& options, const Sink& sink, const Item& item,
                  const std::string& error, MessageCapture& capture);

}  // namespace gdallibinfo

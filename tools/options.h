#pragma once
// The command line of gdallib-info: its options, the usage text and the parse.
#include <string>
#include <vector>

#include "shard.h"

namespace gdallibinfo {

// kStac: Items one a line; kStacItemCollection: one FeatureCollection document of them.
enum class Format { kText, kJson, kJsonLines, kStac, kStacItemCollection };

struct Options {
  Format format = Format::kText;
  bool ignoreGeoreferencing = false;
  bool metadata = true;
  bool recursive = false;
  bool progress = false;  // --progress: the progress line even when stderr is not a terminal
  bool quiet = false;     // --quiet: never the progress line
  unsigned jobs = 0;      // 0: the default (the cores; more once an S3 input comes)
  std::string stacCollection;  // --stac-collection NAME
  bool stacStatistics = false; // --stac-statistics
  bool stacChecksum = false;   // --stac-checksum
  std::string stacCollectionFile;  // --stac-collection-file FILE, or empty: beside -o FILE
  bool stacRelativeHrefs = false;  // --stac-relative-hrefs: local hrefs relative to -o FILE
  std::vector<std::string> filesFrom;  // --files-from FILE ("-" is standard input), in order
  std::vector<std::string> inputs;     // the inputs given as arguments
  std::string output;  // -o FILE: the output goes to FILE instead of standard output
  bool resume = false; // --resume: FILE's complete lines are kept and their inputs not redone
  Shard shard;         // --shard: the share of the inputs this run describes
};

extern const char* const kUsage;
extern const char* const kVersion;

// Parses the command line. Returns -1 when the run goes on with `options`, otherwise the exit
// status of a run that ends here: 0 after --help or --version (printed on stdout), 2 after a
// usage error (UsageError; nothing on stdout).
int ParseOptions(int argc, char** argv, Options& options);

// A usage error: `message` on one line of stderr (Printable), then "Try 'gdallib-info --help'
// for more information."; returns its exit status, 2.
int UsageError(const std::string& message);

}  // namespace gdallibinfo

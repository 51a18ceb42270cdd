#include "options.h"

#include <gdal.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "gdallib/version.h"

namespace gdallibinfo {

const char* const kVersion = "gdallib-info " GDALLIB_VERSION_STRING;
const char* const kUsage =
    "Usage: gdallib-info [options] [PATH-or-URI ...]\n"
    "\n"
    "Describes each input through gdallib: its datasets, its coverages, and for each coverage\n"
    "the driver, files, size, bands, grid boundary with transform and CRS, and metadata.\n"
    "Inputs: plain paths, file: URIs, s3://bucket/key[?public=true], gdallib identifier URIs\n"
    "(tag:gdallib.korlin.org,2019:GDALIdentifier?id=...) and .uri proxy files.\n"
    "With no input it describes the bundled sample.\n"
    "\n"
    "Options:\n"
    "  --json                   one JSON document instead of text (collected, printed at the end)\n"
    "  --jsonl                  one JSON object per input and line, each written as soon as it\n"
    "                           and every input before it are described\n"
    "  -j, --jobs N             describe up to N inputs at once (default: the number of cores,\n"
    "                           and 64 from the first S3 input on, as S3 describes mostly\n"
    "                           wait on the network); the output is in input order whatever\n"
    "                           N is\n"
    "  --files-from FILE        more inputs from FILE, one a line ('-' is standard input)\n"
    "  -r, --recursive          a folder or s3://bucket/prefix/ input stands for the rasters\n"
    "                           under it, in sorted order; side files and non-rasters are skipped\n"
    "  --progress               the progress line on stderr even when it is not a terminal\n"
    "  -q, --quiet              no progress line\n"
    "  --ignore-georeferencing  grids without transform and CRS\n"
    "  --no-metadata            leave out the metadata domains\n"
    "  -h, --help               show this text\n"
    "  --version                show the version\n"
    "\n"
    "Each input also carries \"warnings\" (GDAL's warnings met while describing it) and, when\n"
    "it failed, \"detail\" (GDAL's own failure messages).\n"
    "\n"
    "Exit status: 0 every input described, 1 an input failed, 2 usage error,\n"
    "130 interrupted (Ctrl-C), 143 terminated (SIGTERM)\n";

namespace {

const char* const kUnknownOptionPrefix = "gdallib-info: unknown option '";
const char* const kUsageErrorPrefix = "gdallib-info: ";
constexpr unsigned kMaxJobs = 1024;

int UsageError(const std::string& message) {
  std::cerr << message << "\n\n" << kUsage;
  return 2;
}

}  // namespace

// CLI11 does the parse (values of -j/--jobs, "--jobs=8", "-j8", grouped short flags, "--"); the
// usage text stays our own so that --help keeps one fixed, help2man-readable form.
int ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app("gdallib-info");
  app.set_help_flag();  // --help is ours
  app.allow_extras();   // unknown options come back in remaining() and get our message
  bool help = false, version = false, json = false, jsonl = false, noMetadata = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--json", json);
  app.add_flag("--jsonl", jsonl);
  app.add_option("-j,--jobs", options.jobs)->check(CLI::Range(1u, kMaxJobs));
  // One list per --files-from (a vector option would otherwise take the inputs after it too).
  app.add_option("--files-from", options.filesFrom)->allow_extra_args(false);
  app.add_flag("-r,--recursive", options.recursive);
  app.add_flag("--progress", options.progress);
  app.add_flag("-q,--quiet", options.quiet);
  app.add_flag("--ignore-georeferencing", options.ignoreGeoreferencing);
  app.add_flag("--no-metadata", noMetadata);
  app.add_option("inputs", options.inputs);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(kUsageErrorPrefix + std::string(e.what()));
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-' && extra != "--") {
      return UsageError(kUnknownOptionPrefix + extra + "'");
    }
  }
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (version) {
    std::cout << kVersion << " (GDAL " << GDALVersionInfo("RELEASE_NAME") << ")\n";
    return 0;
  }
  if (json && jsonl) return UsageError(kUsageErrorPrefix + std::string("--json and --jsonl exclude each other"));
  options.format = json ? Format::kJson : jsonl ? Format::kJsonLines : Format::kText;
  options.metadata = !noMetadata;
  return -1;
}

}  // namespace gdallibinfo

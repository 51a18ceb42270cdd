#include "options.h"

#include <gdal.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "gdallib/version.h"
#include "output.h"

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
    "  -j, --jobs N             describe up to N inputs at once (default: the number of cores);\n"
    "                           the output is in input order whatever N is\n"
    "  --files-from FILE        more inputs from FILE, one a line ('-' is standard input)\n"
    "  -r, --recursive          a folder or s3://bucket/prefix/ input stands for the rasters\n"
    "                           under it, in sorted order; side files and non-rasters are skipped\n"
    "  --progress               the progress line on stderr even when it is not a terminal\n"
    "  -q, --quiet              no progress line\n"
    "  --ignore-georeferencing  grids without transform and CRS\n"
    "  --no-metadata            leave out the metadata domains\n"
    "  -o, --output FILE        the output goes to FILE instead of standard output, each\n"
    "                           input's output written whole (--json: once complete)\n"
    "  --resume                 with -o and --jsonl: keep FILE's complete lines, describe only\n"
    "                           the inputs not in it yet, and append their lines\n"
    "  --shard I/N              describe only share I (0 to N-1) of the inputs, chosen by a\n"
    "                           hash of each input's text; --shard N takes I from the first\n"
    "                           of AWS_BATCH_JOB_ARRAY_INDEX, JOB_COMPLETION_INDEX,\n"
    "                           SLURM_ARRAY_TASK_ID that is set\n"
    "  -h, --help               show this text\n"
    "  --version                show the version\n"
    "\n"
    "Each input also carries \"warnings\" (GDAL's warnings met while describing it) and, when\n"
    "it failed, \"detail\" (GDAL's own failure messages).\n"
    "\n"
    "Exit status: 0 every input described, 1 an input failed, 2 usage error,\n"
    "75 the run itself failed and may be run again (the output could not be written,\n"
    "a folder or prefix could not be listed, a list could not be read),\n"
    "130 interrupted (Ctrl-C), 143 terminated (SIGTERM)\n";

namespace {

const char* const kUnknownOptionPrefix = "gdallib-info: unknown option '";
const char* const kUsageErrorPrefix = "gdallib-info: ";
constexpr unsigned kMaxJobs = 1024;
const char* const kResumeNeedsOutputMessage = "--resume needs -o FILE (the output to resume)";
const char* const kResumeFormatMessage = "--resume takes a line format (--jsonl)";
const char* const kEmptyOutputMessage = "-o needs a file name";

int UsageError(const std::string& message) {
  std::cerr << message << "\n\n" << kUsage;
  return 2;
}

const char* GetEnvironment(const char* name) { return std::getenv(name); }

// -o, --resume and --shard (its value `shard`), once the format is known: "" when they fit
// together, else the message of the usage error.
std::string OutputAndShare(const CLI::App& app, const std::string& shard, Options& options) {
  if (app.count("--output") > 0 && options.output.empty()) return kEmptyOutputMessage;
  if (options.resume && options.output.empty()) return kResumeNeedsOutputMessage;
  if (options.resume && ResumableLines(options.format) == nullptr) return kResumeFormatMessage;
  if (app.count("--shard") > 0) return ParseShard(shard, options.shard, GetEnvironment);
  return "";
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
  app.add_option("-o,--output", options.output)->allow_extra_args(false);
  app.add_flag("--resume", options.resume);
  std::string shard;
  app.add_option("--shard", shard)->allow_extra_args(false);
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
  const std::string problem = OutputAndShare(app, shard, options);
  if (!problem.empty()) return UsageError(kUsageErrorPrefix + problem);
  return -1;
}

}  // namespace gdallibinfo

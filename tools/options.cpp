/*
 * Turns argv into an Options value in stages, where the first problem found ends the run with one
 * message and status 2. CLI11 first fills the Options fields and some local variables, after a
 * separate scan has refused flags that were given a value. Help and version are answered next, and
 * only then are the values and combinations of options checked. The output format has to be
 * settled before the resume check, which asks that format's sink whether its lines can be read
 * back.
 */
#include "options.h"

#include <gdal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "gdallib/version.h"
#include "safetext.h"
#include "sink.h"

namespace gdallibinfo {

// The two parts are adjacent string literals joined at compile time, so GDALLIB_VERSION_STRING has
// to be a literal itself.
const char* const kVersion = "gdallib-info " GDALLIB_VERSION_STRING;
// Printed as it stands by --help. It is kept by hand and not derived from the add_flag and
// add_option calls in ParseOptions, so an option added or changed there has to be described here
// too.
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
    "  --stac                   one STAC 1.0.0 Item per coverage and line, streamed like --jsonl\n"
    "                           (id: the input without a leading './', and for a\n"
    "                           sub-dataset ':' and its name, '%' and '/' written %25 and %2F;\n"
    "                           datetime: null with start_ and end_datetime from netCDF's\n"
    "                           time_coverage_start and _end when the raster has both, else an\n"
    "                           acquisition date-time of the raster, else TIFFTAG_DATETIME, else\n"
    "                           the file's modification time; UTC, a time without zone as UTC;\n"
    "                           hrefs: absolute paths for local files, s3:// for S3; with -o\n"
    "                           FILE a self link to FILE)\n"
    "  --stac-format FORMAT     with --stac: items (the default: one Item a line) or\n"
    "                           itemcollection (one FeatureCollection document, written\n"
    "                           once complete)\n"
    "  --stac-collection NAME   with --stac: the Items' collection, and a link to it; also\n"
    "                           writes the Collection (extents, summaries, item_assets) to\n"
    "                           collection.json beside -o FILE, once every Item is written\n"
    "  --stac-collection-file FILE\n"
    "                           with --stac-collection: the Collection goes to FILE instead\n"
    "  --stac-relative-hrefs    with --stac and -o FILE: hrefs of local files relative to\n"
    "                           FILE's folder (the Items' self link names FILE)\n"
    "  --stac-statistics        with --stac: each band's statistics and 256-bucket histogram\n"
    "                           computed as GDAL's approximate statistics are (from the\n"
    "                           smallest overview GDAL picks for them), listed in the band's\n"
    "                           gdallib:computed; nothing is written beside the raster\n"
    "  --stac-checksum          with --stac: the data asset's file:checksum, the SHA-256 of\n"
    "                           its file as a multihash (\"1220\" and 64 hex digits)\n"
    "  -j, --jobs N             describe up to N inputs at once, in worker processes of the run\n"
    "                           (default: the number of cores, and 64 from the first S3 input\n"
    "                           on, as S3 describes mostly wait on the network); the output is\n"
    "                           in input order and the same whatever N is\n"    "  --files-from FILE        more inputs from FILE, one a line ('-' is standard input)\n"
    "  -r, --recursive          a folder, archive (.zip, .tar, .tar.gz, .tgz) or\n"
    "                           s3://bucket/prefix/ input stands for the rasters under it, in\n"
    "                           sorted order; side files and non-rasters are skipped\n"
    "  --progress               the progress line on stderr even when it is not a terminal\n"
    "  -q, --quiet              no progress line\n"
    "  --ignore-georeferencing  grids without transform and CRS\n"
    "  --no-metadata            leave out the metadata domains\n"
    "  -o, --output FILE        the output goes to FILE instead of standard output, each\n"
    "                           input's output written whole (--json: once complete)\n"
    "  --resume                 with -o and --jsonl or --stac: keep FILE's complete lines,\n"
    "                           describe only the inputs not in it yet, and append theirs;\n"
    "                           a FILE written by a run of other options or inputs is refused\n"
    "  --shard I/N              describe only share I (0 to N-1) of the inputs, chosen by a\n"
    "                           hash of each input's text; --shard N takes I from the first\n"
    "                           of AWS_BATCH_JOB_ARRAY_INDEX, JOB_COMPLETION_INDEX,\n"
    "                           SLURM_ARRAY_TASK_ID that is set\n"
    "  -h, --help               show this text\n"
    "  --version                show the version\n"
    "\n"
    "Each input also carries \"warnings\" (GDAL's warnings met while describing it) and, when\n"
    "it failed, \"detail\" (the system's reason when its file cannot be read, then GDAL's own\n"
    "failure messages).\n"
    "\n"
    "Exit status: 0 every input described, 1 an input failed, 2 usage error (also the FILE\n"
    "of another run given to --resume),\n"
    "75 the run itself failed and running it again may mend it (the output could not be\n"
    "written, an S3 prefix could not be listed, an I/O error while listing a folder, a list\n"
    "could not be read); a folder the user may not list, a missing input and a broken\n"
    "archive are failed inputs (1),\n"
    "130 interrupted (Ctrl-C), 143 terminated (SIGTERM)\n";

namespace {

// What follows the one line of a usage error, in place of the whole usage text.
const char* const kTryHelp = "Try 'gdallib-info --help' for more information.\n";
// Ends with an opening quote; the caller appends the option and the closing quote.
const char* const kUnknownOptionPrefix = "gdallib-info: unknown option '";
const char* const kUsageErrorPrefix = "gdallib-info: ";
// ParseJobs relies on this having at most four digits: it refuses longer numbers before converting
// them. A limit of 10000 or more needs that check changed as well.
constexpr unsigned kMaxJobs = 1024;
const char* const kJobsOption = "--jobs";
const char* const kFilesFromOption = "--files-from";
// Said in plain words, not in the parser's terms.
const char* const kBadJobsStart = "--jobs takes a whole number of inputs to describe at once, 1 to ";
// Follows the limit in the message, so that "--jobs 0" reads "... 1 to 1024, not '0'"; the caller
// adds the value and the closing quote.
const char* const kBadJobsEnd = ", not '";
const char* const kJobsMissing = "--jobs needs a value: how many inputs to describe at once (1 to ";
const char* const kFilesFromMissing =
    "--files-from needs a value: a file that lists inputs, one a line ('-' for standard input)";
const char* const kTakesNoValue = " takes no value";
const char* const kFormatsExclusive = "--json, --jsonl and --stac exclude each other";
const char* const kCollectionNeedsStac = "--stac-collection needs --stac";
const char* const kStacOptionNeedsStac =
    "--stac-format, --stac-collection-file, --stac-relative-hrefs, --stac-statistics and "
    "--stac-checksum need --stac";
const char* const kCollectionFileNeedsCollection = "--stac-collection-file needs --stac-collection NAME";
const char* const kCollectionNeedsFile =
    "--stac-collection needs -o FILE or --stac-collection-file FILE: where collection.json goes";
const char* const kRelativeNeedsOutput = "--stac-relative-hrefs needs -o FILE (the hrefs are relative to it)";
const char* const kBadStacFormat = "--stac-format takes items or itemcollection, not '";
const char* const kStacFormatItems = "items";
const char* const kStacFormatItemCollection = "itemcollection";
const char* const kOutputOption = "--output";
const char* const kShardOption = "--shard";
const char* const kOutputMissing = "-o (--output) needs a value: the file to write the output to";
const char* const kShardMissing = "--shard needs a value: I/N (the share I of N) or N";
const char* const kResumeNeedsOutputMessage = "--resume needs -o FILE (the output to resume)";
const char* const kResumeFormatMessage = "--resume takes a line format (--jsonl or --stac)";
const char* const kEmptyOutputMessage = "-o needs a file name";

// The message of a parse error, in the tool's own words where it has them: CLI11 names the
// option at the start of a missing value's message ("--jobs: 1 required TEXT missing").
std::string ParseErrorMessage(const CLI::ParseError& error) {
  // For ArgumentMismatch, the text before the first colon is taken as the option's name, so
  // "--jobs: 1 required TEXT missing" gives "--jobs". These names are the long ones, which is why
  // the constants compared below are long names too, even when the user typed -j or -o.
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::string name = what.substr(0, what.find(':'));
    if (name == kJobsOption) return kJobsMissing + std::to_string(kMaxJobs) + ")";
    if (name == kFilesFromOption) return kFilesFromMissing;
    if (name == kOutputOption) return kOutputMissing;
    if (name == kShardOption) return kShardMissing;
  }
  // Other errors, and missing values of options without a message above, such as --stac-format,
  // keep CLI11's own text.
  return what;
}

// A flag of `app` given a value ("--help=yes", which CLI11 would read as true or false), or "".
std::string FlagWithValue(const CLI::App& app, int argc, char** argv) {
  // Starts at 1 to pass over the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // What follows "--" is an input, even when it looks like a flag with a value.
    if (arg == "--") break;
    const std::size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") != 0 || eq == std::string::npos) continue;
    for (const CLI::Option* option : app.get_options()) {
      // A maximum of 0 expected values marks a flag, so "--jobs=8" passes. The name is compared
      // without its dashes: in "--help=yes" the '=' is at 6, and the four characters from 2 on are
      // "help".
      if (option->get_expected_max() == 0 && option->check_lname(arg.substr(2, eq - 2))) {
        return arg.substr(0, eq);
      }
    }
  }
  return "";
}

// The value of --jobs: a whole number from 1 to kMaxJobs, or 0 when it is not.
unsigned ParseJobs(const std::string& text) {
  // Signs, spaces and decimal points are refused here, so "-1", "+8" and "2.5" all give 0. The
  // lambda takes unsigned char because isdigit is undefined for negative char values, which bytes
  // above 127 can be.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return 0;
  }
  // Leading zeros are skipped so that they do not count as digits: "0008" gives 3 and leaves "8".
  // For "000" the search finds nothing and returns npos, which min turns into the length, 3.
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  // Also keeps stoul from throwing on a number too large for its type. "10000" stops here, while
  // "1025" has four digits and is refused by the comparison with kMaxJobs below.
  if (text.size() - first > 4) return 0;  // past kMaxJobs in any case
  const unsigned value = first == text.size() ? 0 : static_cast<unsigned>(std::stoul(text.substr(first)));
  return value <= kMaxJobs ? value : 0;
}

// Gives ParseShard its access to the environment as a function argument; the result is null for a
// variable that is not set.
const char* GetEnvironment(const char* name) { return std::getenv(name); }

// -o, --resume and --shard (its value `shard`), once the format is known: "" when they fit
// together, else the message of the usage error.
std::string OutputAndShare(const CLI::App& app, const std::string& shard, Options& options) {
  // The count tells an empty file name given with -o from no -o at all; both leave options.output
  // empty, and the latter means standard output.
  if (app.count(kOutputOption) > 0 && options.output.empty()) return kEmptyOutputMessage;
  if (options.resume && options.output.empty()) return kResumeNeedsOutputMessage;
  // The sink of the chosen format decides whether it can be resumed, through a null reader, so no
  // list of formats is kept here. The sink made for this question is discarded at once.
  if (options.resume && MakeSink(options.format)->Lines().read == nullptr) return kResumeFormatMessage;
  // ParseShard fills options.shard, and its text is returned as it is, so what it returns for a
  // good value must be empty for the run to go on.
  if (app.count(kShardOption) > 0) return ParseShard(shard, options.shard, GetEnvironment);
  return "";
}

}  // namespace

// Callers put the program's name in front of the message themselves and end it without a newline.
int UsageError(const std::string& message) {
  std::cerr << Printable(message) << "\n" << kTryHelp;
  return 2;
}

// CLI11 does the parse (values of -j/--jobs, "--jobs=8", "-j8", grouped short flags, "--"); the
// usage text stays our own so that --help keeps one fixed, help2man-readable form.
int ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app("gdallib-info");
  app.set_help_flag();  // --help is ours
  app.allow_extras();   // unknown options come back in remaining() and get our message
  // CLI11 keeps references to the variables bound below and writes to them during parse, so they
  // have to live until then. These flags are local because they are combined or inverted before
  // they reach Options.
  bool help = false, version = false, json = false, jsonl = false, stac = false, noMetadata = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--json", json);
  app.add_flag("--jsonl", jsonl);
  app.add_flag("--stac", stac);
  app.add_option("--stac-collection", options.stacCollection)->allow_extra_args(false);
  app.add_flag("--stac-statistics", options.stacStatistics);
  app.add_flag("--stac-checksum", options.stacChecksum);
  std::string stacFormat;
  app.add_option("--stac-format", stacFormat)->allow_extra_args(false);
  app.add_option("--stac-collection-file", options.stacCollectionFile)->allow_extra_args(false);
  app.add_flag("--stac-relative-hrefs", options.stacRelativeHrefs);
  std::string jobs;
  // Read as text and not as a number, so that a bad value reaches ParseJobs and gets this tool's
  // message instead of a conversion error of the parser.
  app.add_option("-j,--jobs", jobs);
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
  // A name without dashes makes this positional: it collects the arguments that no option takes,
  // in their order.
  app.add_option("inputs", options.inputs);
  // Has to come after the last add_flag and add_option, since it looks names up among the
  // registered options, and before parse, which would accept the value.
  const std::string flag = FlagWithValue(app, argc, argv);
  if (!flag.empty()) return UsageError(kUsageErrorPrefix + flag + kTakesNoValue);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(kUsageErrorPrefix + ParseErrorMessage(e));
  }
  // Reports the first unknown option only. A lone "-" and the "--" separator are let through.
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-' && extra != "--") {
      return UsageError(kUnknownOptionPrefix + extra + "'");
    }
  }
  // Answered before the checks below, so --help with --json and --jsonl together still prints the
  // usage and gives 0. An unknown option or a parse error has already ended the run with 2 by now.
  // When --version is given too, --help wins.
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (version) {
    // The GDAL release is asked from the library at run time, so it names the one actually loaded.
    std::cout << kVersion << " (GDAL " << GDALVersionInfo("RELEASE_NAME") << ")\n";
    return 0;
  }
  // Tested by count because 0 in options.jobs stands for the default: an explicit "--jobs 0" is
  // refused and not silently taken as the default.
  if (app.count(kJobsOption) > 0) {
    options.jobs = ParseJobs(jobs);
    if (options.jobs == 0) {
      return UsageError(kUsageErrorPrefix + std::string(kBadJobsStart) + std::to_string(kMaxJobs) +
                        kBadJobsEnd + jobs + "'");
    }
  }
  // The booleans are summed as 0 or 1, so --json with --stac gives 2 and is refused. The
  // std::string is needed because two const char pointers cannot be added.
  if (int(json) + int(jsonl) + int(stac) > 1) return UsageError(kUsageErrorPrefix + std::string(kFormatsExclusive));
  if (!stac && !options.stacCollection.empty()) return UsageError(kUsageErrorPrefix + std::string(kCollectionNeedsStac));
  // At most one of the three is true by now, so the order of the tests does not matter.
  options.format = json ? Format::kJson : jsonl ? Format::kJsonLines : stac ? Format::kStac : Format::kText;
  // The two options with a value are tested by count, so that one given with an empty value is
  // still noticed; for the flags their own value is enough.
  const bool stacOption = app.count("--stac-format") > 0 || app.count("--stac-collection-file") > 0 ||
                          options.stacRelativeHrefs || options.stacStatistics || options.stacChecksum;
  if (!stac && stacOption) return UsageError(kUsageErrorPrefix + std::string(kStacOptionNeedsStac));
  // Reached only together with --stac, because the check above has ended other runs. "items"
  // leaves the format at kStac, "itemcollection" replaces it, and any other text, including an
  // empty one, is an error.
  if (app.count("--stac-format") > 0) {
    if (stacFormat == kStacFormatItemCollection) {
      options.format = Format::kStacItemCollection;
    } else if (stacFormat != kStacFormatItems) {
      return UsageError(kUsageErrorPrefix + std::string(kBadStacFormat) + stacFormat + "'");
    }
  }
  if (!options.stacCollectionFile.empty() && options.stacCollection.empty()) {
    return UsageError(kUsageErrorPrefix + std::string(kCollectionFileNeedsCollection));
  }
  // Either file name will do: with -o alone the Collection goes to collection.json beside that
  // file.
  if (!options.stacCollection.empty() && options.output.empty() && options.stacCollectionFile.empty()) {
    return UsageError(kUsageErrorPrefix + std::string(kCollectionNeedsFile));
  }
  if (options.stacRelativeHrefs && options.output.empty()) {
    return UsageError(kUsageErrorPrefix + std::string(kRelativeNeedsOutput));
  }
  // The option is negative and the field positive, so metadata stays on unless --no-metadata is
  // given.
  options.metadata = !noMetadata;
  // Comes last because it needs the final format: with --stac --stac-format itemcollection
  // --resume, the sink asked is the one for kStacItemCollection, not the one for kStac.
  const std::string problem = OutputAndShare(app, shard, options);
  if (!problem.empty()) return UsageError(kUsageErrorPrefix + problem);
  // Only with this result is options complete: a usage error found late returns 2 with many of its
  // fields already filled.
  return -1;
}

}  // namespace gdallibinfo

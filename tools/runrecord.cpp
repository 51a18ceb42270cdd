/*
 * Turns the options that shape a run's output into named text fields, keeps them as one line of
 * JSON with the output file, and reads them back to compare with a later run's. The record goes
 * into an extended attribute of the open file, or into a side file where such attributes are not
 * supported; loading looks in the same order. Values are compared as text, so the exact spelling
 * of names and values is part of the stored form.
 */
#include "runrecord.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace gdallibinfo {

const char* const kRunAttribute = "user.gdallib.run";
const char* const kRunSideFileSuffix = ".gdallib-run";

namespace {

using nlohmann::ordered_json;

const char* const kDifferenceStart = "it was written by a run of other options or inputs: ";
const char* const kDifferenceThere = " was ";
const char* const kDifferenceHere = ", this run has ";
const char* const kYes = "yes";
const char* const kNo = "no";
const char* const kWhole = "none";
const char* const kNothing = "(none)";
// In bytes (1 MiB): bounds the buffer LoadRunRecord allocates for an attribute.
constexpr std::size_t kMaxRecord = 1 << 20;

// The returned text is stored in records, so changing it makes outputs already written differ from
// a new run of the same format.
const char* FormatName(Format format) {
  switch (format) {
    case Format::kJson:
      return "--json";
    case Format::kJsonLines:
      return "--jsonl";
    case Format::kStac:
      return "--stac";
    case Format::kStacItemCollection:
      return "--stac --stac-format itemcollection";
    case Format::kText:
      break;
  }
  return "text";
}

std::string Flag(bool set) { return set ? kYes : kNo; }

std::string Shown(const std::string& value) { return value.empty() ? kNothing : "'" + value + "'"; }

}  // namespace

RunRecord RunRecord::Of(const Options& options) {
  RunRecord record;
  record.fields = {
      {"format", FormatName(options.format)},
      {"--no-metadata", Flag(!options.metadata)},
      {"--ignore-georeferencing", Flag(options.ignoreGeoreferencing)},
      {"--stac-collection", options.stacCollection},
      {"--stac-statistics", Flag(options.stacStatistics)},
      {"--stac-checksum", Flag(options.stacChecksum)},
      {"--stac-collection-file", options.stacCollectionFile},
      {"--stac-relative-hrefs", Flag(options.stacRelativeHrefs)},
      {"--shard", options.shard.whole() ? std::string(kWhole)
                                        : std::to_string(options.shard.index) + "/" +
                                              std::to_string(options.shard.count)},
  };
  return record;
}

std::string RunRecord::Text() const {
  ordered_json object = ordered_json::object();
  for (const auto& [name, value] : fields) object[name] = value;
  // The replace handler writes invalid UTF-8 as U+FFFD, where the default one would throw.
  return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool RunRecord::Parse(const std::string& text, RunRecord& record) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next check.
  const ordered_json object = ordered_json::parse(text, nullptr, false);
  if (!object.is_object()) return false;
  record.fields.clear();
  for (const auto& [name, value] : object.items()) {
    // Returning here leaves `record` with the fields read so far, so it is of use only after true.
    if (!value.is_string()) return false;
    record.fields.emplace_back(name, value.get<std::string>());
  }
  return true;
}

std::string RunRecord::Difference(const RunRecord& earlier) const {
  for (const auto& [name, value] : fields) {
    std::string there;
    bool found = false;
    for (const auto& [earlierName, earlierValue] : earlier.fields) {
      if (earlierName == name) {
        there = earlierValue;
        found = true;
      }
    }
    // A field absent from the earlier record counts as a difference. Only the first one is
    // reported: shares 0/4 and 1/4 end the message with "--shard was '0/4', this run has '1/4'".
    if (!found || there != value) {
      return kDifferenceStart + name + kDifferenceThere + (found ? Shown(there) : kNothing) +
             kDifferenceHere + Shown(value);
    }
  }
  return "";
}

bool LoadRunRecord(const std::string& path, RunRecord& record) {
  std::string text;
  // A zero-size call only asks for the length; -1, as when there is no such attribute, leads to
  // the side file.
  const ssize_t size = ::getxattr(path.c_str(), kRunAttribute, nullptr, 0);
  if (size > 0 && static_cast<std::size_t>(size) <= kMaxRecord) {
    text.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(path.c_str(), kRunAttribute, &text[0], text.size());
    if (got < 0) return false;
    // The value may have shrunk between the two calls.
    text.resize(static_cast<std::size_t>(got));
  } else {
    std::ifstream in(path + kRunSideFileSuffix, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  return RunRecord::Parse(text, record);
}

void KeepRunRecord(int fd, const std::string& path, const RunRecord& record) {
  struct stat st {};
  // Pipes, terminals and devices get no record.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string text = record.Text();
  const std::string side = path + kRunSideFileSuffix;
  if (::fsetxattr(fd, kRunAttribute, text.data(), text.size(), 0) == 0) {
    ::unlink(side.c_str());  // one kept by an earlier run where attributes did not take
    return;
  }
  // Only lack of support leads to the side file; after another error, such as a full disk, no new
  // record is kept.
  if (errno != ENOTSUP) return;
  std::ofstream(side, std::ios::binary | std::ios::trunc) << text << "\n";
}

}  // namespace gdallibinfo

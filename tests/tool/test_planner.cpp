// The run's planner driven by a fake describer: which inputs are written and which skipped (side
// files, non-rasters, other shares, inputs already in a resumed file), and that the answer is
// the same whatever the number of describes in flight and the order they finish in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "planner.h"

namespace gdallibinfo {
namespace {

const char* const kDir = "/data/scan/";

// A folder of a scan, as GDAL describes its files: each name's coverages (driver, files named in
// the folder); "notes.txt" is no raster, "broken.tif" fails.
struct FakeFile {
  const char* name;
  std::vector<std::pair<std::string, std::vector<std::string>>> coverages;
};
const std::vector<FakeFile>& ScanFiles() {
  static const std::vector<FakeFile> files = {
      {"a.copy.tif", {{"GTiff", {"a.copy.tif"}}}},
      {"a.tfw", {}},  // a world file: it sorts before its raster
      {"a.tif", {{"GTiff", {"a.tif", "a.tif.msk", "a.tif.aux.xml", "a.tfw"}}}},
      {"a.tif.aux.xml", {}},
      {"a.tif.msk", {{"GTiff", {"a.tif.msk"}}}},
      {"b.tif", {{"GTiff", {"b.tif"}}}},
      {"broken.tif", {}},
      {"c.vrt", {{"VRT", {"c.vrt", "c.vrt.ovr", "b.tif"}}}},
      {"c.vrt.ovr", {{"GTiff", {"c.vrt.ovr"}}}},
      {"mosaic.vrt", {{"VRT", {"mosaic.vrt", "b.tif", "a.copy.tif"}}}},
      {"notes.txt", {}},
      {"vars.nc", {{"netCDF", {"vars.nc"}}, {"netCDF", {"vars.nc"}}}},
  };
  return files;
}

// What the fake describer answers for a task: rendered as "INPUT COVERAGES\n".
Answer FakeDescribe(const Task& task) {
  Answer answer;
  const std::string name = task.item.folder ? task.item.folder->names[static_cast<std::size_t>(task.item.index)]
                                            : task.item.input;
  if (!task.item.error.empty()) {
    answer.failed = true;
    answer.errorLine = "error " + task.item.input + "\n";
  }
  for (const FakeFile& file : ScanFiles()) {
    if (name != file.name || answer.failed) continue;
    for (const auto& [driver, names] : file.coverages) {
      CoverageFiles coverage{driver, {}};
      for (const std::string& n : names) coverage.files.push_back(kDir + n);
      answer.files.push_back(coverage);
    }
    answer.coverages = file.coverages.size();
    answer.failed = file.coverages.empty();
    answer.nonRaster = name == "notes.txt";
    if (answer.failed) answer.errorLine = "error " + task.item.input + "\n";
  }
  answer.rendered = task.item.input + " " + std::to_string(answer.coverages) + "\n";
  return answer;
}

std::vector<Item> ScanItems() {
  auto folder = std::make_shared<Folder>();
  folder->base = folder->gdalDir = kDir;
  for (const FakeFile& file : ScanFiles()) folder->names.push_back(file.name);
  folder->Index();
  std::vector<Item> items;
  for (std::size_t i = 0; i < folder->names.size(); ++i) {
    Item item;
    item.folder = folder;
    item.index = static_cast<int>(i);
    item.input = folder->Input(i);
    items.push_back(item);
  }
  return items;
}

// An input given as it is, and one that failed before any describe.
Item Plain(const std::string& input, const std::string& error = "", Failure failure = Failure::kNone) {
  Item item;
  item.input = input;
  item.error = error;
  item.failure = failure;
  return item;
}

// How a drive went: what was emitted, in order ("write TEXT", "stderr LINE", "other INPUT").
struct Drive {
  std::vector<std::string> emitted;
  Counts counts;
};

// Runs the planner over `items` with up to `inFlight` describes at once, finishing the one that
// `seed` picks each time (0: the oldest first).
Drive RunPlanner(const Options& options, ResumedLines& resumed, std::vector<Item> items,
                 std::size_t inFlight, unsigned seed) {
  Planner planner(options, resumed, 4);  // a small window: admission waits for the writer
  std::mt19937 random(seed);
  std::vector<Task> started;
  Drive drive;
  std::size_t next = 0;
  bool admittedAll = false;
  for (std::size_t step = 0; step < 10000 && !planner.Done(); ++step) {
    while (next < items.size() && planner.HasRoom()) {
      planner.Admit(items[next], items.size() - next - 1, true);
      ++next;
    }
    if (next == items.size() && !admittedAll) {
      planner.AdmittedAll();
      admittedAll = true;
    }
    Task task;
    while (started.size() < inFlight && planner.NextTask(task)) started.push_back(task);
    if (!started.empty()) {
      const std::size_t pick = seed == 0 ? 0 : random() % started.size();
      const Task done = started[pick];
      started.erase(started.begin() + static_cast<long>(pick));
      planner.Finish(done, FakeDescribe(done));
    }
    Planner::Emitted emitted;
    while (planner.Next(emitted)) {
      if (!emitted.errorLine.empty()) drive.emitted.push_back("stderr " + emitted.errorLine);
      if (emitted.kind == Planner::Emitted::Kind::kWrite) drive.emitted.push_back("write " + emitted.rendered);
      if (emitted.kind == Planner::Emitted::Kind::kOtherInputs) {
        drive.emitted.push_back("other " + emitted.input);
        drive.counts = planner.counts();
        return drive;
      }
    }
  }
  EXPECT_TRUE(planner.Done()) << "the planner stalled";
  drive.counts = planner.counts();
  return drive;
}

// Every way of running gives the answer of one describe at a time, oldest first.
// `items` makes the inputs afresh for each run: a folder's ledger belongs to one run.
using MakeItems = std::vector<Item> (*)();
Drive SameWhateverTheOrder(const Options& options, MakeItems items,
                           const std::string& resumedContent = "") {
  Drive first;
  bool haveFirst = false;
  for (std::size_t inFlight : {1, 2, 3, 8}) {
    for (unsigned seed : {0u, 1u, 2u, 3u, 4u, 5u}) {
      ResumedLines resumed;
      if (!resumedContent.empty()) {
        char name[] = "/tmp/gdallib-planner-XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(name, std::ios::binary) << resumedContent;
        bool usage = false;
        // The test's own line format: "KEY ok" or "KEY failed".
        LineFormat format;
        format.read = [](const std::string& line, LineInfo& info) {
          static const std::regex form("(\\S+) (ok|failed)");
          std::smatch m;
          if (!std::regex_match(line, m, form)) return false;
          info.key = m[1];
          info.failed = m[2] == "failed";
          return true;
        };
        EXPECT_EQ(resumed.Load(name, format, usage), "");
        ::unlink(name);
      }
      Drive drive = RunPlanner(options, resumed, items(), inFlight, seed);
      if (!haveFirst) {
        first = drive;
        haveFirst = true;
        continue;
      }
      EXPECT_EQ(drive.emitted, first.emitted) << inFlight << " in flight, seed " << seed;
    }
  }
  return first;
}

std::vector<std::string> Written(const Drive& drive) {
  std::vector<std::string> out;
  for (const std::string& e : drive.emitted) {
    if (e.compare(0, 6, "write ") == 0) out.push_back(e.substr(6, e.find(' ', 6) - 6));
  }
  return out;
}

TEST(Planner, ScanWritesRastersAndSkipsSideFilesAndNonRastersWhateverTheOrder) {
  Options options;
  const Drive drive = SameWhateverTheOrder(options, ScanItems);
  const std::string d = kDir;
  EXPECT_EQ(Written(drive),
            (std::vector<std::string>{d + "a.copy.tif", d + "a.tif", d + "b.tif", d + "broken.tif",
                                      d + "c.vrt", d + "mosaic.vrt", d + "vars.nc"}));
  // A VRT's sources are rasters of their own; c.vrt.ovr is its side file.
  EXPECT_EQ(drive.counts.sideFiles, 4u);  // a.tfw, a.tif.aux.xml, a.tif.msk, c.vrt.ovr
  EXPECT_EQ(drive.counts.nonRasters, 1u);
  EXPECT_EQ(drive.counts.failed, 1u);
  EXPECT_EQ(drive.counts.coverages, 7u);
  EXPECT_NE(std::find(drive.emitted.begin(), drive.emitted.end(), "stderr error " + d + "broken.tif\n"),
            drive.emitted.end());
}

TEST(Planner, SharesAreDisjointCompleteAndKeepTheirSideFileVerdicts) {
  Options whole;
  const std::vector<std::string> all = Written(SameWhateverTheOrder(whole, ScanItems));
  std::vector<std::string> union_;
  for (std::uint64_t index = 0; index < 3; ++index) {
    Options options;
    options.shard = Shard{index, 3};
    const std::vector<std::string> share = Written(SameWhateverTheOrder(options, ScanItems));
    for (const std::string& input : share) EXPECT_TRUE(options.shard.Contains(input)) << input;
    union_.insert(union_.end(), share.begin(), share.end());
  }
  // A side file whose raster is of another share is still skipped: that raster is described
  // for its claims. Each input is written by exactly one share.
  std::sort(union_.begin(), union_.end());
  std::vector<std::string> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(union_, sorted);
}

TEST(Planner, ResumedInputsAreNotWrittenAgainAndRunFailuresAreRetried) {
  Options options;
  options.resume = true;
  const std::string d = kDir;
  // a.copy.tif and a.tif are in the file: a.tif's claims are not known from that line, so it is
  // still described for them, and its side files stay skipped.
  const Drive drive = SameWhateverTheOrder(options, ScanItems, d + "a.copy.tif ok\n" + d + "a.tif ok\n");
  EXPECT_EQ(Written(drive), (std::vector<std::string>{d + "b.tif", d + "broken.tif", d + "c.vrt",
                                                      d + "mosaic.vrt", d + "vars.nc"}));
  EXPECT_EQ(drive.counts.resumed, 2u);
  EXPECT_EQ(drive.counts.sideFiles, 4u);

  // A failure of the run itself is written (and on stderr) in its own share, only on stderr in
  // the others; a failed input of another share is neither.
  const MakeItems inputs = [] {
    return std::vector<Item>{Plain("/x/one.tif"), Plain("s3://gone/", "listing", Failure::kRetry),
                             Plain("/x/folder", "folder", Failure::kInput), Plain("/x/two.tif")};
  };
  Options other;
  other.shard = Shard{(InputHash("s3://gone/") + 1) % 2, 2};
  const Drive share = SameWhateverTheOrder(other, inputs);
  EXPECT_NE(std::find(share.emitted.begin(), share.emitted.end(), "stderr error s3://gone/\n"),
            share.emitted.end());
  EXPECT_EQ(std::count(share.emitted.begin(), share.emitted.end(), "write s3://gone/ 0\n"), 0);
  EXPECT_EQ(share.counts.runFailures, 1u);
  Options own;
  own.shard = Shard{InputHash("s3://gone/") % 2, 2};
  const Drive mine = SameWhateverTheOrder(own, inputs);
  EXPECT_EQ(std::count(mine.emitted.begin(), mine.emitted.end(), "write s3://gone/ 0\n"), 1);
  EXPECT_EQ(mine.counts.runFailures, 1u);
}

TEST(Planner, AResumedFileOfOtherInputsEndsTheRunBeforeAnythingIsWritten) {
  Options options;
  options.resume = true;
  const std::string d = kDir;
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> emitted;
  };
  const Case cases[] = {
      // The first input with a line (a.tif.aux.xml is a side file, notes.txt no raster) is
      // a.copy.tif: the file must hold it.
      {"another folder's output", "/elsewhere/x.tif ok\n", {"other " + d + "a.copy.tif"}},
      {"this run's output", d + "a.copy.tif ok\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Drive drive = SameWhateverTheOrder(options, ScanItems, c.content);
    if (c.emitted.empty()) {
      EXPECT_EQ(drive.counts.resumed, 1u);
      EXPECT_EQ(Written(drive).size(), 6u);
    } else {
      EXPECT_EQ(drive.emitted, c.emitted);
    }
  }
}

}  // namespace
}  // namespace gdallibinfo

// The scan's side-file ledger: which files of a folder are side files of which, and that the
// answer is the same whatever order the describes finish in.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sidefiles.h"

namespace gdallibinfo {
namespace {

const char* const kDir = "/data/scan/";

// What describing each file of a folder gives: its coverages' drivers and files (names in
// the folder). A file missing from the map failed (no coverages).
using Answers = std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>;

std::vector<CoverageFiles> AnswerOf(const Answers& answers, const std::string& name) {
  std::vector<CoverageFiles> out;
  auto it = answers.find(name);
  if (it == answers.end()) return out;
  for (const auto& [driver, files] : it->second) {
    CoverageFiles coverage{driver, {}};
    for (const std::string& f : files) coverage.files.push_back(f[0] == '/' ? f : kDir + f);
    out.push_back(coverage);
  }
  return out;
}

// The folder of the tool's collection test, as GDAL describes its files.
std::vector<std::string> ScanNames() {
  std::vector<std::string> names = {
      "a.copy.tif", "a.tif",      "a.tif.aux.xml", "a.tif.msk", "broken.tif", "c.b.vrt",
      "c.b.x.tif",  "c.vrt",      "dem.tif",       "dem.vrt",   "gone.tif",   "mosaic.vrt",
      "notes.txt",  "tile_00.tif", "tile_03.tif",  "vars.nc"};
  std::sort(names.begin(), names.end());
  return names;
}

Answers ScanAnswers() {
  return {
      {"a.copy.tif", {{"GTiff", {"a.copy.tif"}}}},
      {"a.tif", {{"GTiff", {"a.tif", "a.tif.msk", "a.tif.aux.xml"}}}},
      {"a.tif.msk", {{"GTiff", {"a.tif.msk"}}}},
      {"c.b.vrt", {{"VRT", {"c.b.vrt", "c.b.x.tif"}}}},
      {"c.b.x.tif", {{"GTiff", {"c.b.x.tif"}}}},
      {"c.vrt", {{"VRT", {"c.vrt", "c.b.vrt"}}}},
      {"dem.tif", {{"GTiff", {"dem.tif"}}}},
      {"dem.vrt", {{"VRT", {"dem.vrt", "dem.tif"}}}},
      {"mosaic.vrt", {{"VRT", {"mosaic.vrt", "tile_00.tif", "tile_03.tif"}}}},
      {"tile_00.tif", {{"GTiff", {"tile_00.tif"}}}},
      {"tile_03.tif", {{"GTiff", {"tile_03.tif"}}}},
      {"vars.nc", {{"netCDF", {"vars.nc"}}, {"netCDF", {"vars.nc"}}, {"netCDF", {"vars.nc"}}}},
  };
}

// Runs a folder the way the tool's scheduler does, with up to `workers` describes at once
// finishing in an order drawn from `seed`: at each file's turn its possible owners are started first; a
// file is written (or skipped) once it is done and all its owners are. Gives the names
// skipped as side files, in order, and how many describes ran (which may vary: a side file
// reached before its owner is done is described, and dropped all the same).
std::pair<std::vector<std::string>, std::size_t> Scan(const std::vector<std::string>& names,
                                                      const Answers& answers, std::size_t workers,
                                                      unsigned seed) {
  SideFileLedger ledger(names, kDir);
  std::mt19937 random(seed);
  std::vector<int> inFlight;
  std::vector<unsigned char> done(names.size(), 0);
  std::size_t describes = 0;
  auto finishOne = [&] {
    std::uniform_int_distribution<std::size_t> pick(0, inFlight.size() - 1);
    const std::size_t k = pick(random);
    const int i = inFlight[k];
    inFlight.erase(inFlight.begin() + static_cast<long>(k));
    ledger.Record(static_cast<std::size_t>(i), AnswerOf(answers, names[static_cast<std::size_t>(i)]));
    done[static_cast<std::size_t>(i)] = 1;
    ++describes;
  };
  // One worker describes each file as it starts; more leave some in flight, and any of those
  // may finish at any step.
  auto start = [&](int i) {
    inFlight.push_back(i);
    while (inFlight.size() >= workers) finishOne();
    std::uniform_int_distribution<std::size_t> early(0, inFlight.size());
    for (std::size_t n = early(random); n > 0; --n) finishOne();
  };
  std::vector<std::string> skipped;
  std::deque<std::size_t> pending;
  for (std::size_t i = 0; i < names.size(); ++i) {
    pending.push_back(i);
    for (int owner; (owner = ledger.StartNextOwner(i)) >= 0;) start(owner);
    switch (ledger.StartTurn(i)) {
      case SideFileLedger::Turn::kDescribe: start(static_cast<int>(i)); break;
      case SideFileLedger::Turn::kSideFile: done[i] = 1; break;
      case SideFileLedger::Turn::kStarted: break;
    }
    // The writer: the first pending file goes once it and its owners are done.
    for (;;) {
      while (!pending.empty() && done[pending.front()] && ledger.OwnersDone(pending.front())) {
        if (ledger.IsSideFile(pending.front())) skipped.push_back(names[pending.front()]);
        pending.pop_front();
      }
      if (pending.empty() || i + 1 < names.size() || inFlight.empty()) break;
      finishOne();  // the last file is read: the rest finish
    }
  }
  EXPECT_TRUE(pending.empty());
  return {skipped, describes};
}

TEST(SideFileLedger, ClaimsOnlyTheSideFilesGDALListsUnderTheRastersName) {
  const std::vector<std::string> names = ScanNames();
  const auto [skipped, describes] = Scan(names, ScanAnswers(), 1, 0);
  // a.copy.tif begins with "a." but a.tif does not list it; a VRT's sources (tile_00.tif,
  // dem.tif of dem.vrt, the chain c.vrt -> c.b.vrt -> c.b.x.tif) are rasters of their own.
  EXPECT_EQ(skipped, (std::vector<std::string>{"a.tif.aux.xml", "a.tif.msk"}));
  // a.tif.msk may own a.tif.aux.xml's... no: it may own names beginning "a.tif.", so it is
  // described although claimed; a.tif.aux.xml owns nothing and is not.
  EXPECT_EQ(describes, names.size() - 1);
}

TEST(SideFileLedger, TheRuleFollowsTheDriverAndTheFolder) {
  struct Case {
    const char* what;
    std::string driver;
    std::string listed;  // a file the owner dem.vrt lists beside itself
    std::vector<unsigned char> sideFiles;  // then, by name: whether it is a side file
  };
  const std::vector<std::string> names = {"dem.tif", "dem.vrt", "dem.vrt.ovr"};
  const std::string dir = kDir;
  const std::vector<Case> cases = {
      {"a VRT's source of its stem", "VRT", dir + "dem.tif", {0, 0, 0}},
      {"a VRT's own overview", "VRT", dir + "dem.vrt.ovr", {0, 0, 1}},
      {"another driver's file of its stem", "GTiff", dir + "dem.tif", {1, 0, 0}},
      {"a file of another folder", "GTiff", "/data/other/dem.tif", {0, 0, 0}},
      {"a file of a sub-folder", "GTiff", dir + "sub/dem.tif", {0, 0, 0}},
      {"a file of this name inside an archive", "GTiff", "/vsizip/" + dir + "dem.tif", {0, 0, 0}},
      {"itself", "GTiff", dir + "dem.vrt", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SideFileLedger ledger(names, kDir);
    ledger.Record(1, {{c.driver, {dir + "dem.vrt", c.listed}}});
    std::vector<unsigned char> sideFiles;
    for (std::size_t i = 0; i < names.size(); ++i) sideFiles.push_back(ledger.IsSideFile(i) ? 1 : 0);
    EXPECT_EQ(sideFiles, c.sideFiles);
  }
}

TEST(SideFileLedger, OwnersAreStartedFirstAndGateTheWrite) {
  const std::vector<std::string> names = {"a.copy.tif", "a.tif", "a.tif.msk", "b.tif"};
  SideFileLedger ledger(names, kDir);
  // a.tif.msk's possible owners: a.tif (prefix "a."); a.copy.tif's: a.tif as well.
  EXPECT_EQ(ledger.StartNextOwner(0), 1);
  EXPECT_EQ(ledger.StartNextOwner(0), -1);
  EXPECT_EQ(ledger.StartNextOwner(2), -1);  // a.tif is started already
  EXPECT_EQ(ledger.StartNextOwner(3), -1);  // b.tif: no other name begins with "b."
  EXPECT_EQ(ledger.StartTurn(1), SideFileLedger::Turn::kStarted);
  EXPECT_EQ(ledger.StartTurn(0), SideFileLedger::Turn::kDescribe);
  EXPECT_TRUE(ledger.OwnersDone(3));
  EXPECT_FALSE(ledger.OwnersDone(2));
  EXPECT_FALSE(ledger.OwnersDone(0));
  ledger.Record(1, {{"GTiff", {kDir + std::string("a.tif"), kDir + std::string("a.tif.msk")}}});
  EXPECT_TRUE(ledger.OwnersDone(2));
  EXPECT_TRUE(ledger.OwnersDone(0));
  EXPECT_TRUE(ledger.IsSideFile(2));
  EXPECT_FALSE(ledger.IsSideFile(0));
  // A claimed file that owns none is skipped without a describe.
  EXPECT_EQ(ledger.StartTurn(2), SideFileLedger::Turn::kSideFile);
}

TEST(SideFileLedger, AFileLeftOutIsDescribedOnlyWhenAnotherFileNeedsItsClaims) {
  // A file of another share, or one a resumed run has in its output: left out at its turn.
  const std::vector<std::string> names = {"a.tif", "a.tif.msk", "b.tif"};
  const std::string dir = kDir;
  const std::vector<CoverageFiles> aTif = {{"GTiff", {dir + "a.tif", dir + "a.tif.msk"}}};
  {
    SCOPED_TRACE("nothing known of it");
    SideFileLedger ledger(names, kDir);
    EXPECT_EQ(ledger.LeaveOut(2, nullptr), SideFileLedger::Left::kDone);  // b.tif owns none
    EXPECT_EQ(ledger.LeaveOut(0, nullptr), SideFileLedger::Left::kDropped);
    EXPECT_TRUE(ledger.Dropped(0));
    EXPECT_FALSE(ledger.Dropped(2));
    EXPECT_FALSE(ledger.OwnersDone(1));
    EXPECT_EQ(ledger.StartNextOwner(1), 0);  // a.tif.msk needs a.tif described after all
    ledger.Record(0, aTif);
    EXPECT_TRUE(ledger.OwnersDone(1));
    EXPECT_TRUE(ledger.IsSideFile(1));
  }
  {
    SCOPED_TRACE("its files known from an earlier run");
    SideFileLedger ledger(names, kDir);
    EXPECT_EQ(ledger.LeaveOut(0, &aTif), SideFileLedger::Left::kDone);
    EXPECT_FALSE(ledger.Dropped(0));
    EXPECT_EQ(ledger.StartNextOwner(1), -1);  // no describe of a.tif
    EXPECT_TRUE(ledger.OwnersDone(1));
    EXPECT_TRUE(ledger.IsSideFile(1));
  }
  {
    SCOPED_TRACE("started ahead of its turn");
    SideFileLedger ledger(names, kDir);
    EXPECT_EQ(ledger.StartNextOwner(1), 0);
    EXPECT_EQ(ledger.LeaveOut(0, &aTif), SideFileLedger::Left::kStarted);
    EXPECT_FALSE(ledger.OwnersDone(1));  // until that describe is recorded
  }
}

TEST(SideFileLedger, SameAnswerWhateverTheOrderTheDescribesFinishIn) {
  // Besides the collection folder: names of one stem, and a claimed side file that itself
  // owns one (a.tif.msk lists a.tif.msk.aux.xml), which must then be described in every order.
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Answers answers;
  };
  std::vector<Case> cases = {{"the collection folder", ScanNames(), ScanAnswers()}};
  cases.push_back({"a side file that owns another",
                   {"a.tif", "a.tif.msk", "a.tif.msk.aux.xml", "b.tif"},
                   {{"a.tif", {{"GTiff", {"a.tif", "a.tif.msk"}}}},
                    {"a.tif.msk", {{"GTiff", {"a.tif.msk", "a.tif.msk.aux.xml"}}}},
                    {"b.tif", {{"GTiff", {"b.tif"}}}}}});
  Case stem{"names of one stem", {}, {}};
  for (int i = 0; i < 30; ++i) {
    const std::string name = "gfs.t00z.f" + std::to_string(100 + i);
    stem.names.push_back(name);
    stem.names.push_back(name + ".aux.xml");
    stem.answers[name] = {{"GRIB", {name, name + ".aux.xml"}}};
  }
  std::sort(stem.names.begin(), stem.names.end());
  cases.push_back(stem);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto serial = Scan(c.names, c.answers, 1, 0);
    for (std::size_t workers : {2, 3, 8, 64}) {
      for (unsigned seed = 1; seed <= 40; ++seed) {
        const auto parallel = Scan(c.names, c.answers, workers, seed);
        ASSERT_EQ(parallel.first, serial.first) << workers << " workers, seed " << seed;
      }
    }
  }
}

}  // namespace
}  // namespace gdallibinfo

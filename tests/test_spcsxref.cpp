// The State Plane units table: its CSV reader, its lookups and the shipped data file.
//
// The table is process-wide and loads once per process, so every case that loads a table runs
// in a child process of its own (EXPECT_EXIT forks): each child's first load is the one it
// tests, however the test program is run.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdallib/spcsxref.h"
#include "support/tempdir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// One query and its answer. Where no row applies the lookup hands back the code it was given, so a
// miss is written as expected == code.
struct Lookup {
  int code;
  const char* units;
  int expected;
};

// Runs the lookups against the table as it stands; reports each mismatch on stderr and exits
// with the number of mismatches (0 when all hold). Also checks that the code argument is never
// written.
[[noreturn]] void CheckLookupsAndExit(const std::vector<Lookup>& lookups) {
  int failures = 0;
  SPCSXRef table("/nonexistent-folder");  // the table is already loaded (or empty): no effect
  for (const Lookup& l : lookups) {
    // A writable copy goes in, so that a write through the argument would show up against l.code.
    int code = l.code;
    const int got = table.getCorrectEPSG(code, l.units);
    if (got != l.expected || code != l.code) {
      std::fprintf(stderr, "lookup (%d, \"%s\") gave %d (argument now %d), expected %d\n", l.code,
                   l.units, got, code, l.expected);
      ++failures;
    }
  }
  // The count becomes the child's exit status, which is what EXPECT_EXIT compares with 0.
  std::exit(failures);
}

// The load has to come first: CheckLookupsAndExit only names a folder that does not exist, so
// without it the lookups would run on an empty table.
[[noreturn]] void LoadAndCheck(const std::string& dir, const std::vector<Lookup>& lookups) {
  SPCSXRef load(dir.c_str());
  CheckLookupsAndExit(lookups);
}

// The name only labels failures. All lookups of a case run in one child, against the table that
// contents alone produced.
struct FileCase {
  const char* name;
  const char* contents;
  std::vector<Lookup> lookups;
};

TEST(SPCSXRefTable, FileContentsAndWhatTheLookupsFind) {
  // Two rules run through the cases. The unit asked for is normalised ("FT" becomes "US survey
  // foot", "m" becomes "metre") but the file's unit column is not, so a row holding "m" is never
  // found. The source code alone is the key: after rows 1 to 2 in metre and 1 to 3 in US survey
  // foot, asking 1 for metre gives 1. In the delimiter case "10,,a,20,metre,x,y" is stored as 10,
  // a, 20, metre, x, y, while "30,a,,40,metre,x" shrinks to five fields and is skipped.
  const std::vector<FileCase> cases = {
      {"heading line is skipped, rows after it load",
       "epsg_code,source_name,correct_epsg,units,target_name,zone\n"
       "26943,NAD83 / California zone 3,2227,US survey foot,NAD83 / California zone 3 (ftUS),z3\n"
       "2227,NAD83 / California zone 3 (ftUS),26943,metre,NAD83 / California zone 3,z3\n",
       {{26943, "US survey foot", 2227},
        {26943, "US_Survey_Feet", 2227},
        {26943, "international foot", 2227},
        {26943, "FT", 2227},
        {26943, "metre", 26943},
        {26943, "meters", 26943},
        {2227, "Meter", 26943},
        {2227, "m", 26943},
        {2227, "us survey foot", 2227},
        {2228, "metre", 2228}}},
      {"a blank line ends the table",
       "1,a,2,metre,x,y\n\n3,a,4,metre,x,y\n",
       {{1, "metre", 2}, {3, "metre", 3}}},
      {"a line of delimiters only ends the table",
       "1,a,2,metre,x,y\n,,,,\n3,a,4,metre,x,y\n",
       {{1, "metre", 2}, {3, "metre", 3}}},
      {"delimiter runs shift later fields left",
       "10,,a,20,metre,x,y\n"       // seven with an empty one: stored shifted
       "30,a,,40,metre,x\n"         // six with an empty one: five fields, skipped
       ",,50,a,60,metre,x,y,,\n",  // delimiters at the ends are ignored
       {{10, "metre", 20}, {30, "metre", 30}, {50, "metre", 60}}},
      {"spaces around fields are trimmed, tabs are not",
       "  70 , a ,  80  ,  metre  , x , y \n"
       "90,a,100,\tmetre,x,y\n",
       {{70, "metre", 80}, {90, "metre", 90}, {90, "\tmetre", 100}}},
      {"a unit column in lower case never matches; other names are compared unchanged",
       "1,a,2,us survey foot,x,y\n"
       "3,a,4,kilometre,x,y\n"
       "5,a,6,q,x,y\n"
       "7,a,8,m,x,y\n",
       {{1, "us survey foot", 1},
        {1, "US survey foot", 1},
        {3, "kilometre", 4},
        {3, "Kilometre", 3},
        {5, "q", 6},
        {7, "m", 7}}},
      {"the later of two rows with the same key wins",
       "1,a,2,metre,x,y\n1,b,3,US survey foot,x,y\n",
       {{1, "metre", 1}, {1, "US survey foot", 3}}},
      {"numbers read as atoi reads them; non-positive ones and short rows are skipped",
       "-5,a,6,metre,x,y\n"
       "7,a,0,metre,x,y\n"
       "8x,a,9y,metre,x,y\n"
       "+11,a,12,metre,x,y\n"
       "13,a,14,metre,x\n"
       "99999999999,a,15,metre,x,y\n",
       {{-5, "metre", -5}, {7, "metre", 7}, {8, "metre", 9}, {11, "metre", 12}, {13, "metre", 13}}},
      {"carriage returns before line feeds and a last line without one",
       "1,a,2,metre,x,y\r\n3,a,4,metre,x,y",
       {{1, "metre", 2}, {3, "metre", 4}}},
      {"quotes are ordinary characters",
       "1,\"a,b\",2,metre,x,y\n3,a,4,\"metre\",x,y\n",
       {{1, "metre", 1}, {3, "metre", 3}, {3, "\"metre\"", 4}}},
  };
  for (const FileCase& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    WriteFile(dir.file("spcs_units_xref.csv"), k.contents);
    // The load happens in the child only, so the parent's table stays unloaded for the next case.
    // std::exit does not unwind the stack, so dir is destroyed in the parent alone. The empty
    // pattern accepts whatever the child prints.
    EXPECT_EXIT(LoadAndCheck(dir.path(), k.lookups), ::testing::ExitedWithCode(0), "");
  }
}

// Runs all steps in one process, because what is tested is the state carried from one load to the
// next: attempts that yield no row leave the table open to a later file, and the first file with a
// row closes it.
[[noreturn]] void MissingThenPresentThenAnother(const std::string& empty, const std::string& headingOnly,
                                                const std::string& full, const std::string& other) {
  int failures = 0;
  auto expect = [&](int code, const char* units, int expected, const char* when) {
    int c = code;
    // The temporary is built with a null folder, so the lookup reads the shared table without
    // offering it another file.
    const int got = SPCSXRef(nullptr).getCorrectEPSG(c, units);
    if (got != expected) {
      std::fprintf(stderr, "%s: lookup %d gave %d, expected %d\n", when, code, got, expected);
      ++failures;
    }
  };
  SPCSXRef missing(empty.c_str());
  expect(1, "metre", 1, "after a folder without the file");
  // atoi reads "epsg_code" and "correct" as 0, and rows with non-positive codes are skipped, so
  // this file adds nothing.
  SPCSXRef heading(headingOnly.c_str());
  expect(1, "metre", 1, "after a file without an acceptable row");
  SPCSXRef present(full.c_str());
  expect(1, "metre", 2, "after the file");
  // This file maps 1 to 3 and adds 5 to 6. Getting 2 and 5 back shows that it neither replaced nor
  // extended the table.
  SPCSXRef again(other.c_str());
  expect(1, "metre", 2, "after another file");
  expect(5, "metre", 5, "after another file");
  std::exit(failures);
}

TEST(SPCSXRefTable, MissingFileThenPresentOneLoadsOnceForTheProcess) {
  TempDir empty, headingOnly, full, other;
  WriteFile(headingOnly.file("spcs_units_xref.csv"), "epsg_code,a,correct,units,b,c\n");
  WriteFile(full.file("spcs_units_xref.csv"), "1,a,2,metre,x,y\n");
  WriteFile(other.file("spcs_units_xref.csv"), "1,a,3,metre,x,y\n5,a,6,metre,x,y\n");
  EXPECT_EXIT(MissingThenPresentThenAnother(empty.path(), headingOnly.path(), full.path(),
                                            other.path()),
              ::testing::ExitedWithCode(0), "");
}

// The folder ends in a slash here, whereas kStagedHomeEtc below does not; both forms must lead to
// the file.
TEST(SPCSXRefTable, FolderWithTrailingSeparatorStillFindsTheFile) {
  TempDir dir;
  WriteFile(dir.file("spcs_units_xref.csv"), "1,a,2,metre,x,y\n");
  EXPECT_EXIT(LoadAndCheck(dir.path() + "/", {{1, "metre", 2}}), ::testing::ExitedWithCode(0), "");
}

// b is copied from a and c is assigned over an object built without a folder; the child exits with
// 0 only if both find the row.
TEST(SPCSXRefTable, CopiesAndAssignmentShareTheOneTable) {
  TempDir dir;
  WriteFile(dir.file("spcs_units_xref.csv"), "1,a,2,metre,x,y\n");
  EXPECT_EXIT(
      {
        SPCSXRef a(dir.path().c_str());
        SPCSXRef b(a);
        SPCSXRef c(nullptr);
        c = a;
        int code = 1;
        std::exit(b.getCorrectEPSG(code, "metre") == 2 && c.getCorrectEPSG(code, "metre") == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- the shipped data file ---

const std::string kShippedFile = std::string(GDALLIB_SOURCE_DIR) + "/data/spcs_units_xref.csv";
// The lookups below load from the build tree, while the row-by-row check reads the file in the
// source tree.
const std::string kStagedHomeEtc = std::string(GDALLIB_BINARY_DIR) + "/home/etc";

// Asking for the unit a code already has returns that code. "foot" is normalised to "US survey
// foot", so the row for 32100 is found only with that text in its unit column.
TEST(SPCSXRefData, CaliforniaZone3VariantsPointAtEachOther) {
  EXPECT_EXIT(LoadAndCheck(kStagedHomeEtc, {{26943, "US survey foot", 2227},
                                            {26943, "metre", 26943},
                                            {2227, "metre", 26943},
                                            {2227, "US survey foot", 2227},
                                            // NAD83(2011): 6419 metre, 6420 ftUS
                                            {6419, "US survey foot", 6420},
                                            {6420, "metre", 6419},
                                            // Montana has an international-foot variant only
                                            {32100, "foot", 2256},
                                            {2256, "metre", 32100},
                                            // UTM is not a State Plane zone
                                            {26911, "US survey foot", 26911}}),
              ::testing::ExitedWithCode(0), "");
}

// Unlike the table's reader this keeps empty fields between commas, so "a,,b" gives three fields
// and a doubled comma upsets the count of six. An empty field after a final comma is dropped.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) out.push_back(field);
  return out;
}

// Both kinds of foot give one name, as in the lookup. Other units come back in brackets, so they
// cannot equal a plain name in column 4 and the failure message shows them.
std::string NormalisedUnit(const OGRSpatialReference& srs) {
  const char* name = nullptr;
  srs.GetLinearUnits(&name);
  // The name belongs to srs, so it is copied; a null pointer must not reach the std::string
  // constructor.
  const std::string unit = name ? name : "";
  if (unit == "metre") return "metre";
  if (unit == "US survey foot" || unit == "foot") return "US survey foot";
  return "(" + unit + ")";
}

// Every row is true of PROJ's database: both codes are projected CRSs of the names given, on
// the same datum and the same projection with the same parameters (in metres), in different
// units, and column 4 is the target's unit as the lookup normalises it.
TEST(SPCSXRefData, EveryRowIsAPairOfUnitVariantsOfOneZone) {
  std::ifstream in(kShippedFile);
  ASSERT_TRUE(in) << kShippedFile;
  std::string line;
  // The heading is taken off here, so that the loop meets data rows only.
  std::getline(in, line);
  EXPECT_EQ(line, "epsg_code,source_name,correct_epsg,units,target_name,zone");
  int rows = 0;
  while (std::getline(in, line)) {
    // A blank line ends the table when it is loaded, so the rows below it would be lost without an
    // error.
    ASSERT_FALSE(line.empty()) << "blank line after row " << rows;
    const std::vector<std::string> f = Split(line);
    ASSERT_EQ(f.size(), 6u) << line;
    ++rows;
    const int source = std::atoi(f[0].c_str()), target = std::atoi(f[2].c_str());
    OGRSpatialReference s, t;
    // The checks below need both definitions, so a failed import ends the test instead of going on
    // to the next row.
    ASSERT_EQ(s.importFromEPSG(source), OGRERR_NONE) << line;
    ASSERT_EQ(t.importFromEPSG(target), OGRERR_NONE) << line;
    ASSERT_TRUE(s.IsProjected() && t.IsProjected()) << line;
    EXPECT_EQ(f[1], s.GetName()) << line;
    EXPECT_EQ(f[4], t.GetName()) << line;
    EXPECT_EQ(f[3], NormalisedUnit(t)) << line;
    // Compared with exactly 0 because the gap can be tiny: the US survey foot and the
    // international foot differ by about 0.0000006 m.
    EXPECT_NE(std::abs(s.GetLinearUnits() - t.GetLinearUnits()), 0.0) << line;
    EXPECT_STREQ(s.GetAttrValue("GEOGCS"), t.GetAttrValue("GEOGCS")) << line;
    EXPECT_STREQ(s.GetAttrValue("PROJECTION"), t.GetAttrValue("PROJECTION")) << line;
    // A parameter that a projection lacks reads as 0 on both sides, so one list serves every
    // projection method.
    for (const char* parm : {SRS_PP_LATITUDE_OF_ORIGIN, SRS_PP_CENTRAL_MERIDIAN,
                             SRS_PP_STANDARD_PARALLEL_1, SRS_PP_STANDARD_PARALLEL_2,
                             SRS_PP_SCALE_FACTOR})
      EXPECT_NEAR(s.GetNormProjParm(parm, 0), t.GetNormProjParm(parm, 0), 1e-9) << line << parm;
    // The values come back in metres whatever the CRS unit: 6561666.667 US survey feet compares
    // with 2000000 m. The tolerance of 1 m leaves room for offsets rounded in feet.
    for (const char* parm : {SRS_PP_FALSE_EASTING, SRS_PP_FALSE_NORTHING})
      EXPECT_NEAR(s.GetNormProjParm(parm, 0), t.GetNormProjParm(parm, 0), 1.0) << line << parm;
  }
  // Without this a file holding only the heading would pass.
  EXPECT_GT(rows, 0);
}

}  // namespace

// The output file of a resumed run: which inputs it holds complete, and what is cut off or
// taken out of it so that those inputs are done again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "output.h"

namespace gdallibinfo {
namespace {

// A line format of the test's own: "KEY ok", "KEY failed" or "KEY listing" (a failure of the
// run itself), the key followed by "/PART" for one of several lines of an input.
bool ReadTestLine(const std::string& line, LineInfo& info) {
  // The whole line must match, so a torn "b o" or a run of zero bytes is rejected. The key
  // excludes the slash: "a/2 failed" gives key "a" and part "/2", and "a ok" leaves the part
  // empty.
  static const std::regex form("([^ /]+)(/[^ ]+)? (ok|failed|listing)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return false;
  info.key = m[1];
  info.part = m[2];
  // A listing line counts as failed too; runFailure then sets it apart from an input's own
  // failure.
  info.failed = m[3] != "ok";
  info.runFailure = m[3] == "listing";
  return true;
}

// Gives each test a fresh temporary directory, removed afterwards. The path inside it names no
// file until Write makes one, which the missing-file test depends on.
class ResumedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/gdallib-resume-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    path_ = dir_ + "/out.lines";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The temporary stream closes at the end of the statement, so the bytes are on disk before Load
  // runs. Opening it truncates, so one test can write several cases in turn.
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_, path_;
};

TEST_F(ResumedLinesTest, KeepsCompleteInputsAndTakesOutWhatIsDoneAgain) {
  struct Case {
    const char* what;
    std::string content;
    bool linesPerCoverage;
    std::string kept;                      // the file after Load
    std::map<std::string, int> taken;      // by key: how many times Take answers yes
    // Inputs are counted once however many lines they have, while dropped counts lines, a torn one
    // included.
    std::size_t inputs, failed, dropped;
  };
  // When an input may have several lines, the last input goes even if its lines look whole, as
  // nothing after it shows that it was finished. In the listing case "b/1", "L", "b/2" and the
  // torn "b/3" go, hence 4 dropped. A repeated "a/1" after "a/2" begins a second input of the same
  // key. The string with zero bytes needs its explicit length of 8, or it would end at the first
  // zero.
  const Case cases[] = {
      {"complete lines", "a ok\nb failed\n", false, "a ok\nb failed\n", {{"a", 1}, {"b", 1}}, 2, 1, 0},
      {"a torn last line", "a ok\nb o", false, "a ok\n", {{"a", 1}, {"b", 0}}, 1, 0, 1},
      {"a torn line of zeros", std::string("a ok\n\0\0\0", 8), false, "a ok\n", {{"a", 1}}, 1, 0, 1},
      {"a listing that failed, in the middle", "a ok\nL listing\nb ok\n", false, "a ok\nb ok\n",
       {{"a", 1}, {"L", 0}, {"b", 1}}, 2, 0, 1},
      {"an input listed twice", "a ok\na ok\nb ok\n", false, "a ok\na ok\nb ok\n", {{"a", 2}, {"b", 1}}, 3, 0, 0},
      {"one line per input: the last input stays", "a ok\nb ok\nb ok\n", false, "a ok\nb ok\nb ok\n",
       {{"a", 1}, {"b", 2}}, 3, 0, 0},
      {"several lines per input: the last input's go", "a/1 ok\na/2 failed\nb/1 ok\nb/2 ok\n", true,
       "a/1 ok\na/2 failed\n", {{"a", 1}, {"b", 0}}, 1, 1, 2},
      {"several lines per input, torn", "a/1 ok\nb/1 ok\nb/2 o", true, "a/1 ok\n", {{"a", 1}, {"b", 0}}, 1, 0,
       2},
      {"several lines per input, a listing among the last", "a/1 ok\nb/1 ok\nL listing\nb/2 ok\nb/3 o", true,
       "a/1 ok\n", {{"a", 1}, {"b", 0}, {"L", 0}}, 1, 0, 4},
      {"several lines per input, one input twice in a row", "a/1 ok\na/2 ok\na/1 ok\na/2 ok\nb/1 ok\n", true,
       "a/1 ok\na/2 ok\na/1 ok\na/2 ok\n", {{"a", 2}, {"b", 0}}, 2, 0, 1},
      {"an empty file", "", false, "", {{"a", 0}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.content);
    ResumedLines resumed;
    // Starts as true so that Load has to clear it on success.
    bool usage = true;
    EXPECT_EQ(resumed.Load(path_, LineFormat{ReadTestLine, c.linesPerCoverage}, usage), "");
    EXPECT_FALSE(usage);
    EXPECT_EQ(Read(), c.kept);
    EXPECT_EQ(resumed.inputs(), c.inputs);
    EXPECT_EQ(resumed.failed(), c.failed);
    EXPECT_EQ(resumed.dropped(), c.dropped);
    for (const auto& [key, times] : c.taken) {
      ResumedLines::Line line;
      for (int i = 0; i < times; ++i) EXPECT_TRUE(resumed.Take(key, line)) << key << " #" << i;
      // Each successful Take uses up one kept input, so one call beyond the expected count must
      // answer no.
      EXPECT_FALSE(resumed.Take(key, line)) << key;
    }
  }
}

// Lines of one key are handed out in file order: the failed one first, then the good one.
TEST_F(ResumedLinesTest, TellsWhichTakenLineFailed) {
  Write("a failed\na ok\n");
  ResumedLines resumed;
  bool usage = false;
  ASSERT_EQ(resumed.Load(path_, LineFormat{ReadTestLine, false}, usage), "");
  ResumedLines::Line line;
  ASSERT_TRUE(resumed.Take("a", line));
  EXPECT_TRUE(line.failed);
  ASSERT_TRUE(resumed.Take("a", line));
  EXPECT_FALSE(line.failed);
}

// The bad line ends in a newline and has another after it, so it cannot be a write that was cut
// short. Load then refuses the file as a usage error and must leave its bytes alone, including the
// valid first line.
TEST_F(ResumedLinesTest, AFileOfAnotherFormatIsRefusedAndKept) {
  const std::string content = "a ok\nnot a line\nb ok\n";
  Write(content);
  ResumedLines resumed;
  bool usage = false;
  const std::string message = resumed.Load(path_, LineFormat{ReadTestLine, false}, usage);
  EXPECT_TRUE(usage);
  EXPECT_EQ(message, "cannot resume: line 2 of '" + path_ + "' is not a line of this output format");
  EXPECT_EQ(Read(), content);
}

TEST_F(ResumedLinesTest, AMissingFileHoldsNothing) {
  ResumedLines resumed;
  bool usage = false;
  // A missing file is no error: the message is empty, as for a first run with nothing to resume.
  EXPECT_EQ(resumed.Load(path_, LineFormat{ReadTestLine, false}, usage), "");
  ResumedLines::Line line;
  EXPECT_FALSE(resumed.Take("a", line));
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);  // not made by a look
}

}  // namespace
}  // namespace gdallibinfo

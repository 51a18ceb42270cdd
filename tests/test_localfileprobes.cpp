// The local file system handler in front of GDAL's: quiet probes of missing names end early,
// everything else behaves as GDAL's own handler does.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <cpl_vsi_virtual.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "gdallib/environment.h"
#include "gdallib/internal/localfileprobes.h"

namespace {

// Exercises the handler that serves plain local paths, through GDAL's public VSI calls and against
// a new temporary folder for each test. Environment::Initialize runs once, before the first test,
// and the tests rely on the handler being in place from then on. Write and Read go through the
// same VSI calls, so preparing and checking files passes through the handler too.
class LocalFileProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { korlin::gdallib::Environment::Initialize(); }

  void SetUp() override {
    char pattern[] = "/tmp/gdallib-probes-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // GDAL keeps the last error until it is reset; one left by an earlier test would break the
    // check that a quiet probe reports nothing.
    CPLErrorReset();
  }
  void TearDown() override { VSIRmdirRecursive(dir_.c_str()); }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  static void Write(const std::string& path, const char* access, const std::string& bytes) {
    VSILFILE* f = VSIFOpenL(path.c_str(), access);
    ASSERT_NE(f, nullptr) << path << " " << access;
    EXPECT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), f), bytes.size());
    VSIFCloseL(f);
  }

  static std::string Read(const std::string& path, const char* access = "rb") {
    VSILFILE* f = VSIFOpenL(path.c_str(), access);
    // The marker text keeps a failed open distinct from an empty file, which gives an empty
    // string.
    if (f == nullptr) return "(no file)";
    std::string out;
    char buffer[64];
    size_t n;
    while ((n = VSIFReadL(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    VSIFCloseL(f);
    return out;
  }

  std::string dir_;
};

TEST_F(LocalFileProbes, IsInstalledOnceInFrontOfGDALsHandler) {
  VSIFilesystemHandler* handler = VSIFileManager::GetHandler(dir_.c_str());
  ASSERT_NE(handler, nullptr);
  // The origin rule's guard stands in front of every local name (originhandlers.h), the probes
  // right behind it.
  EXPECT_NE(std::string(typeid(*handler).name()).find("OriginGuard"), std::string::npos);
  korlin::gdallib::InstallLocalFileProbes();
  EXPECT_EQ(VSIFileManager::GetHandler(dir_.c_str()), handler);
  // Other file systems keep their own handlers.
  EXPECT_NE(VSIFileManager::GetHandler("/vsimem/x"), handler);
}

TEST_F(LocalFileProbes, MissingNamesFailAsWithGDALsOwnHandler) {
  const std::string missing = Path("a.tif.aux");
  for (const char* access : {"r", "rb"}) {
    SCOPED_TRACE(access);
    // errno is cleared first, so the ENOENT seen below must come from this open.
    errno = 0;
    EXPECT_EQ(VSIFOpenL(missing.c_str(), access), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(CPLGetLastErrorType(), CE_None);  // a quiet probe reports nothing
  }
  // An open that reports errors still gets GDAL's report, naming the file.
  VSIErrorReset();
  // TRUE asks for the error to be recorded, which VSIFOpenL does not do, so this open cannot end
  // early without a message.
  EXPECT_EQ(VSIFOpenExL(missing.c_str(), "rb", TRUE), nullptr);
  EXPECT_NE(std::string(VSIGetLastErrorMsg()).find("a.tif.aux"), std::string::npos);
  // A name under a file, not a folder, is missing too (ENOTDIR goes to GDAL's handler).
  Write(Path("plain"), "wb", "x");
  EXPECT_EQ(VSIFOpenL(Path("plain/child").c_str(), "rb"), nullptr);
}

TEST_F(LocalFileProbes, OpensOfExistingFilesAndWritesGoToGDAL) {
  const std::string file = Path("data.bin");
  Write(file, "wb", "first");
  EXPECT_EQ(Read(file), "first");
  EXPECT_EQ(Read(file, "r"), "first");
  Write(file, "ab", "+more");
  EXPECT_EQ(Read(file), "first+more");
  // "r+b" opens for update without truncating, so writing one byte at offset 0 turns "first+more"
  // into "First+more".
  VSILFILE* f = VSIFOpenL(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(VSIFWriteL("F", 1, 1, f), 1u);
  VSIFCloseL(f);
  EXPECT_EQ(Read(file), "First+more");
  // "r+" of a missing name creates nothing and fails, as fopen does.
  EXPECT_EQ(VSIFOpenL(Path("none").c_str(), "r+b"), nullptr);
}

TEST_F(LocalFileProbes, FolderAndFileOperationsReachGDAL) {
  const std::string sub = Path("sub");
  ASSERT_EQ(VSIMkdir(sub.c_str(), 0755), 0);
  Write(sub + "/one.txt", "wb", "1");
  VSIStatBufL st;
  ASSERT_EQ(VSIStatL((sub + "/one.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
  char** names = VSIReadDir(sub.c_str());
  // CSLFindString gives an index, or -1 when the name is absent. The list belongs to the caller
  // and is released with CSLDestroy.
  EXPECT_GE(CSLFindString(names, "one.txt"), 0);
  CSLDestroy(names);
  ASSERT_EQ(VSIRename((sub + "/one.txt").c_str(), (sub + "/two.txt").c_str()), 0);
  EXPECT_EQ(Read(sub + "/two.txt"), "1");
  EXPECT_TRUE(VSIIsCaseSensitiveFS(sub.c_str()));
  // Depth 0 lists this folder only. The entry belongs to the listing, so it is read before
  // VSICloseDir.
  VSIDIR* listing = VSIOpenDir(sub.c_str(), 0, nullptr);
  ASSERT_NE(listing, nullptr);
  const VSIDIREntry* entry = VSIGetNextDirEntry(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->pszName, "two.txt");
  VSICloseDir(listing);
  // The file has to go first, since rmdir refuses a folder that is not empty.
  EXPECT_EQ(VSIUnlink((sub + "/two.txt").c_str()), 0);
  EXPECT_EQ(VSIRmdir(sub.c_str()), 0);
  EXPECT_NE(VSIStatL(sub.c_str(), &st), 0);
}

}  // namespace

// --stac-checksum's FileChecksum: local files read with plain reads and GDAL's own file systems
// give sha256sum's digest and the size and time of the file read; what cannot be read whole
// gives none.
#include <cpl_vsi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "checksum.h"

namespace gdallibinfo {
namespace {

// A folder of its own for each test, removed with what is in it.
class ChecksumFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "checksum-XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = folder_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return path;
  }
  std::string folder_;
};

// sha256sum's digest of a file: the digest of another implementation than OpenSSL's.
std::string Sha256sum(const std::string& path) {
  std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (p == nullptr) return "";
  char hex[65] = {};
  const std::size_t got = std::fread(hex, 1, 64, p);
  ::pclose(p);
  return got == 64 ? hex : "";
}

TEST_F(ChecksumFolder, LocalAndGdalFilesGiveSha256sumsDigestTheirSizeAndTime) {
  // Over 1 MiB with an odd tail: several reads of the local path and of GDAL's.
  std::string large(1 << 20 | 3, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7) ^ (i >> 9));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {{"empty", ""}, {"abc", "abc"}, {"large", large}};
  for (const Case& c : cases) {
    const std::string local = Write(c.name, c.bytes);
    const std::string want = "1220" + Sha256sum(local);
    ASSERT_EQ(want.size(), 68u) << c.name;
    const std::string memory = std::string("/vsimem/checksum/") + c.name;
    VSILFILE* f = VSIFileFromMemBuffer(memory.c_str(),
                                       reinterpret_cast<GByte*>(const_cast<char*>(c.bytes.data())),
                                       c.bytes.size(), FALSE);
    ASSERT_NE(f, nullptr);
    VSIFCloseL(f);
    for (const std::string& name : {local, memory}) {
      VSIStatBufL st;
      ASSERT_EQ(VSIStatL(name.c_str(), &st), 0) << name;
      ChecksummedFile file;
      file.size = 1234;
      EXPECT_TRUE(FileChecksum(name, file)) << name;
      EXPECT_EQ(file.multihash, want) << name;
      EXPECT_EQ(file.size, c.bytes.size()) << name;
      EXPECT_EQ(file.mtime, static_cast<long long>(st.st_mtime)) << name;
    }
    VSIUnlink(memory.c_str());
  }
}

TEST_F(ChecksumFolder, WhatCannotBeReadWholeHasNone) {
  const std::string folder = folder_ + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const char* const names[] = {
      "/nonexistent-gdallib/a.tif",
      "/vsimem/checksum/none.tif",
      // A folder opens for reading, but its reads fail.
      folder.c_str(),
      // A regular file whose stat says 0 bytes and whose reads give more.
      "/proc/self/status",
  };
  for (const char* name : names) {
    ChecksummedFile file;
    file.multihash = "untouched";
    EXPECT_FALSE(FileChecksum(name, file)) << name;
    EXPECT_EQ(file.multihash, "untouched") << name;
  }
}

TEST_F(ChecksumFolder, AFifoWithoutAWriterHasNoneAndIsNotWaitedOn) {
  const std::string fifo = folder_ + "/fifo.tif";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  std::thread hashing([&] {
    ChecksummedFile file;
    done.set_value(FileChecksum(fifo, file));
  });
  const bool finished = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "FileChecksum waits for a writer of the FIFO";
  if (!finished) {
    // A writer lets a blocked open go on to the FIFO's end, so that the thread can be joined.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  hashing.join();
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace gdallibinfo

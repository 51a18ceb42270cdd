// A host's describe sequence opens its file once per call only where it must: the dataset one
// call opened waits, parked on the thread, for the next call's open of the same file
// (gdallib/internal/parkeddataset.h). The answers stay those of a fresh open when the file
// changes between the calls, each thread keeps its own, and nothing stays open afterwards.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "host/common.h"
#include "support/rasters.h"
#include "support/tempdir.h"

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using testsupport::FileURI;
using testsupport::TempDir;

namespace {

// The open file descriptors of this process that name `path`.
int OpenDescriptorsOf(const std::string& path) {
  std::error_code error;
  const std::string wanted = std::filesystem::canonical(path, error).string();
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == wanted) ++count;
  }
  return count;
}

// Counts the datasets GDAL opens on this thread for the life of the scope, from GDAL's debug
// line of each open that succeeds.
class OpenCounter {
 public:
  OpenCounter() {
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
    CPLPushErrorHandlerEx(Handler, this);
    CPLSetCurrentErrorHandlerCatchDebug(TRUE);
  }
  ~OpenCounter() {
    CPLPopErrorHandler();
    CPLSetThreadLocalConfigOption("CPL_DEBUG", nullptr);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  int opens() const { return opens_; }

 private:
  static void CPL_STDCALL Handler(CPLErr, CPLErrorNum, const char* message) {
    auto* self = static_cast<OpenCounter*>(CPLGetErrorHandlerUserData());
    const std::string text = message != nullptr ? message : "";
    if (text.find("GDALOpen(") != std::string::npos && text.find("succeeds") != std::string::npos) {
      ++self->opens_;
    }
  }
  int opens_ = 0;
};

// The number of attribute URIs get_Attributes gives: one per band that is not alpha.
std::size_t Attributes(const GridCoverageIdentifierGDAL& identifier, const urilib::URI& coverage) {
  return identifier.get_Attributes(coverage).size();
}

GDALDataset& DatasetOf(GDALDatasetWrapper& wrapper) { return *wrapper.GetRasterBand(1)->GetDataset(); }

// The steps of a host's describe of one file, in the orders hosts call them.
enum class Order { kAttributesFirst, kOpenFirst };

struct SequenceCase {
  const char* name;
  Order order;
  int opens;  // GDAL opens of the whole sequence
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class ParkedSequence : public ::testing::TestWithParam<SequenceCase> {};

// Each order opens the file no more often than it must (the wrapper's dataset and, opened first,
// get_Attributes's own), gives the answers of separate opens, and leaves nothing open.
TEST_P(ParkedSequence, OpensOnceWhereItCanAndLeavesNothingOpen) {
  TempDir dir;
  const std::string path = dir.file("a.tif");
  testsupport::MakeGTiff(path, 3, GDT_Byte, {GCI_RedBand, GCI_GreenBand, GCI_AlphaBand});
  testsupport::SettleFiles();
  {
    OpenCounter counter;
    const GridCoverageIdentifierGDAL identifier;
    const std::vector<urilib::URI> coverages = identifier.get_Coverages(FileURI(path));
    ASSERT_EQ(coverages.size(), 1u);
    {
      GDALDatasetWrapper wrapper;
      std::size_t attributes = 0;
      if (GetParam().order == Order::kAttributesFirst) {
        attributes = Attributes(identifier, coverages[0]);
        wrapper.Open(coverages[0]);
      } else {
        wrapper.Open(coverages[0]);
        attributes = Attributes(identifier, coverages[0]);
      }
      EXPECT_EQ(attributes, 2u);  // the alpha band has none
      EXPECT_EQ(wrapper.GetRasterCount(), 3);
      EXPECT_EQ(wrapper.GetRasterBand(3)->GetColorInterpretation(), GCI_AlphaBand);
      EXPECT_EQ(counter.opens(), GetParam().opens);
    }
    EXPECT_EQ(OpenDescriptorsOf(path), 0) << "the wrapper is gone";
  }
  EXPECT_EQ(OpenDescriptorsOf(path), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ParkedSequence,
    ::testing::Values(SequenceCase{"AttributesFirst", Order::kAttributesFirst, 1},
                      SequenceCase{"OpenFirst", Order::kOpenFirst, 2}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// A change to the file, or beside it, between get_Coverages and the open that follows.
struct ChangeCase {
  const char* name;
  std::function<void(const TempDir&, const std::string&)> change;
  std::function<void(GDALDatasetWrapper&, std::size_t attributes)> check;
};

void ReplaceWith(const std::string& path, const std::function<void(const std::string&)> make) {
  const std::string other = path + ".new.tif";
  make(other);
  std::filesystem::rename(other, path);
}

// Writes the bytes of a file made by `make` over `path` itself: the same inode, and here the
// same size.
void OverwriteInPlace(const std::string& path, const std::function<void(const std::string&)> make) {
  const std::string other = path + ".new.tif";
  make(other);
  std::ifstream in(other, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), std::filesystem::file_size(path)) << "the case needs equal sizes";
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::filesystem::remove(other);
}

const ChangeCase kChanges[] = {
    {"ReplacedByRename",
     [](const TempDir&, const std::string& path) {
       ReplaceWith(path, [](const std::string& p) { testsupport::MakeGTiff(p, 1); });
     },
     [](GDALDatasetWrapper& w, std::size_t attributes) {
       EXPECT_EQ(w.GetRasterCount(), 1);
       EXPECT_EQ(attributes, 1u);
     }},
    {"OverwrittenInPlaceSameSize",
     [](const TempDir&, const std::string& path) {
       OverwriteInPlace(path, [](const std::string& p) {
         testsupport::MakeGTiff(p, 2, GDT_Byte, {GCI_GrayIndex, GCI_AlphaBand});
       });
     },
     [](GDALDatasetWrapper& w, std::size_t attributes) {
       EXPECT_EQ(w.GetRasterBand(2)->GetColorInterpretation(), GCI_AlphaBand);
       EXPECT_EQ(attributes, 1u);
     }},
    {"SideFileAppears",
     [](const TempDir&, const std::string& path) {
       testsupport::WriteFile(path + ".aux.xml",
                              "<PAMDataset><Metadata><MDI key=\"ADDED\">yes</MDI></Metadata>"
                              "</PAMDataset>\n");
     },
     [](GDALDatasetWrapper& w, std::size_t) {
       const char* added = DatasetOf(w).GetMetadataItem("ADDED");
       EXPECT_STREQ(added != nullptr ? added : "(none)", "yes");
     }},
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ParkedChange : public ::testing::TestWithParam<ChangeCase> {};

// The dataset get_Coverages parked is not taken once its file changed: the open that follows,
// and get_Attributes, answer as fresh opens of the file as it is now.
TEST_P(ParkedChange, ChangedFileIsOpenedAgain) {
  TempDir dir;
  const std::string path = dir.file("a.tif");
  testsupport::MakeGTiff(path, 2, GDT_Byte, {GCI_GrayIndex, GCI_Undefined});
  testsupport::SettleFiles();
  const GridCoverageIdentifierGDAL identifier;
  const std::vector<urilib::URI> coverages = identifier.get_Coverages(FileURI(path));
  ASSERT_EQ(coverages.size(), 1u);
  GetParam().change(dir, path);
  const std::size_t attributes = Attributes(identifier, coverages[0]);
  GDALDatasetWrapper wrapper;
  wrapper.Open(coverages[0]);
  GetParam().check(wrapper, attributes);
}

INSTANTIATE_TEST_SUITE_P(Changes, ParkedChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A file changed within the file system's timestamp tick of an open could keep its times: a
// dataset of a file younger than that is not parked, and the open that follows opens again.
TEST(ParkedChange, AFileJustWrittenIsOpenedAgain) {
  TempDir dir;
  const std::string path = dir.file("a.tif");
  testsupport::MakeGTiff(path);
  const GridCoverageIdentifierGDAL identifier;
  const urilib::URI coverage = identifier.get_Coverages(FileURI(path)).front();
  EXPECT_EQ(OpenDescriptorsOf(path), 0);
  OpenCounter counter;
  GDALDatasetWrapper wrapper;
  wrapper.Open(coverage);
  EXPECT_EQ(counter.opens(), 1);
}

// A dataset parked is closed by whatever ends its sequence, before anything else is opened.
struct EndCase {
  const char* name;
  // Runs a sequence on `path` (and `other`, a second file); the file's descriptors are counted
  // once it returns.
  std::function<void(const std::string& path, const std::string& other)> run;
};

const EndCase kEnds[] = {
    {"IdentifierGoesAfterGetCoverages",
     [](const std::string& path, const std::string&) {
       const GridCoverageIdentifierGDAL identifier;
       identifier.get_Coverages(FileURI(path));
     }},
    {"IdentifierGoesAfterGetAttributes",
     [](const std::string& path, const std::string&) {
       const GridCoverageIdentifierGDAL identifier;
       identifier.get_Attributes(identifier.get_DefaultCoverage(FileURI(path)));
     }},
    {"ThreadEndsWithTheIdentifierAlive",
     [](const std::string& path, const std::string&) {
       const GridCoverageIdentifierGDAL identifier;
       std::thread([&] { identifier.get_Coverages(FileURI(path)); }).join();
       EXPECT_EQ(OpenDescriptorsOf(path), 0);
     }},
    {"NextEnumerationOfAnotherFile",
     [](const std::string& path, const std::string& other) {
       static const GridCoverageIdentifierGDAL identifier;  // outlives the count
       identifier.get_Coverages(FileURI(path));
       identifier.get_Coverages(FileURI(other));
       EXPECT_EQ(OpenDescriptorsOf(other), 1) << "parked for the open that may follow";
       GDALDatasetWrapper().Open(FileURI(other));  // takes it, and closes it with the wrapper
       EXPECT_EQ(OpenDescriptorsOf(other), 0);
     }},
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ParkedEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ParkedEnd, NothingStaysOpen) {
  TempDir dir;
  const std::string path = dir.file("a.tif");
  const std::string other = dir.file("b.tif");
  testsupport::MakeGTiff(path);
  testsupport::MakeGTiff(other);
  testsupport::SettleFiles();
  GetParam().run(path, other);
  EXPECT_EQ(OpenDescriptorsOf(path), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, ParkedEnd, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// A dataset parked on one thread is that thread's alone: another thread's open of the same file
// opens its own, while the first thread's next open still takes the one it parked.
TEST(ParkedThreads, ADatasetParkedOnOneThreadIsNeverTakenOnAnother) {
  TempDir dir;
  const std::string path = dir.file("a.tif");
  testsupport::MakeGTiff(path, 2);
  testsupport::SettleFiles();
  const GridCoverageIdentifierGDAL identifier;
  const urilib::URI coverage = identifier.get_Coverages(FileURI(path)).front();
  ASSERT_EQ(OpenDescriptorsOf(path), 1);
  int otherOpens = -1;
  std::thread([&] {
    OpenCounter counter;
    GDALDatasetWrapper wrapper;
    wrapper.Open(coverage);
    EXPECT_EQ(OpenDescriptorsOf(path), 2) << "its own, beside the one parked on the first thread";
    otherOpens = counter.opens();
  }).join();
  EXPECT_EQ(otherOpens, 1);
  OpenCounter counter;
  GDALDatasetWrapper wrapper;
  wrapper.Open(coverage);
  EXPECT_EQ(counter.opens(), 0) << "the first thread's own parked dataset";
  EXPECT_EQ(wrapper.GetRasterCount(), 2);
}

// Threads describing files at once, some the same file, each see their own file's answers (run
// under TSan too).
TEST(ParkedThreads, ConcurrentSequencesKeepTheirOwnFiles) {
  TempDir dir;
  constexpr int kFiles = 3;
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<std::string> paths;
  for (int f = 0; f < kFiles; ++f) {
    paths.push_back(dir.file("f" + std::to_string(f) + ".tif"));
    testsupport::MakeGTiff(paths.back(), f + 1);
  }
  testsupport::SettleFiles();
  const GridCoverageIdentifierGDAL identifier;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const int f = (t + r) % kFiles;
        const urilib::URI coverage = identifier.get_Coverages(FileURI(paths[f])).front();
        const std::size_t attributes = Attributes(identifier, coverage);
        GDALDatasetWrapper wrapper;
        wrapper.Open(coverage);
        if (wrapper.GetRasterCount() != f + 1 || attributes != static_cast<std::size_t>(f + 1)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& path : paths) EXPECT_EQ(OpenDescriptorsOf(path), 0);
}

}  // namespace

#include "support/metadatadriver.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "gdallib/environment.h"
#include "support/testdrivers.h"

namespace testsupport {
namespace {

const char* const kSafeMagic = "FAKEMETADATA";
const char* const kUnsafeMagic = "FAKEMETAUNSAFE";

std::mutex logMutex;

MetadataDriverLog& Log() {
  static MetadataDriverLog log;
  return log;
}

// Records whether the global open lock is held during one read of a fake dataset.
void LogRead() {
  const bool held = GlobalOpenLockHeldElsewhere();
  std::lock_guard<std::mutex> lock(logMutex);
  Log().readsLockHeld.push_back(held);
}

class MetadataBand : public GDALRasterBand {
 public:
  MetadataBand(GDALDataset* dataset, int width, int height) {
    poDS = dataset;
    nBand = 1;
    nRasterXSize = width;
    nRasterYSize = height;
    eDataType = GDT_Byte;
    nBlockXSize = width;
    nBlockYSize = 1;
  }
  char** GetMetadata(const char*) override {
    LogRead();
    return nullptr;
  }
  int GetOverviewCount() override {
    LogRead();
    return 0;
  }
  int GetMaskFlags() override {
    LogRead();
    return GMF_ALL_VALID;
  }
  GDALColorTable* GetColorTable() override {
    LogRead();
    return nullptr;
  }

 protected:
  CPLErr IReadBlock(int, int, void* data) override {
    std::memset(data, 0, static_cast<std::size_t>(nBlockXSize) * nBlockYSize);
    return CE_None;
  }
};

class MetadataDataset : public GDALDataset {
 public:
  explicit MetadataDataset(const std::string& path) {
    nRasterXSize = 2;
    nRasterYSize = 2;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the magic
    while (std::getline(in, line)) {
      if (line == "!no-domain-list") {
        noList_ = true;
      } else if (line == "!empty-domain-list") {
        emptyList_ = true;
      } else if (line == "!band") {
        // The dataset takes ownership of the band.
        SetBand(1, std::make_unique<MetadataBand>(this, nRasterXSize, nRasterYSize).release());
      } else if (!line.empty() && line[0] == '@') {
        domains_.emplace_back(line.substr(1), Items());
      } else if (!domains_.empty()) {
        Items& items = domains_.back().second;
        items.declared = true;
        if (line != "!empty") items.list.AddString(line.c_str());
      }
    }
  }

  // The caller owns the returned array and frees it, so it is allocated or detached here.
  char** GetMetadataDomainList() override {
    if (noList_) return nullptr;
    CPLStringList list;
    if (!emptyList_) {
      for (const auto& domain : domains_) list.AddString(domain.first.c_str());
    }
    // An empty CPLStringList holds no array; the caller expects one with its null entry.
    return list.empty() ? static_cast<char**>(CPLCalloc(1, sizeof(char*))) : list.StealList();
  }

  int GetGCPCount() override {
    LogRead();
    return 0;
  }

  // The returned array stays owned by the dataset. A null domain means the default one, and if a
  // name is repeated the first entry answers.
  char** GetMetadata(const char* domain) override {
    bool held = GlobalOpenLockHeldElsewhere();
    {
      std::lock_guard<std::mutex> lock(logMutex);
      Log().metadataCalls++;
      Log().lockHeldInGetMetadata.push_back(held);
    }
    const std::string name = domain ? domain : "";
    for (auto& entry : domains_) {
      if (entry.first != name) continue;
      if (!entry.second.declared) return nullptr;
      // An empty CPLStringList holds no array; an empty list is one with just its null entry.
      return entry.second.list.List() ? entry.second.list.List() : empty_;
    }
    return nullptr;
  }

 private:
  struct Items {
    bool declared = false;
    CPLStringList list;
  };
  std::vector<std::pair<std::string, Items>> domains_;
  bool noList_ = false;
  bool emptyList_ = false;
  char* empty_[1] = {nullptr};
};

// GDAL's open callback is a plain function pointer with no user data, so the magic is a template
// argument and each driver gets its own function.
template <const char* const* Magic>
GDALDataset* OpenMetadataFake(GDALOpenInfo* info) {
  const std::size_t magicLength = std::strlen(*Magic);
  // The 12-character magic needs 13 header bytes, because the newline after it is checked too; a
  // longer word that merely starts with the magic is declined.
  if (info->fpL == nullptr || info->nHeaderBytes < static_cast<int>(magicLength) + 1 ||
      std::memcmp(info->pabyHeader, *Magic, magicLength) != 0 ||
      info->pabyHeader[magicLength] != '\n' || info->eAccess == GA_Update) {
    return nullptr;
  }
  // GDAL takes ownership of the dataset it is given.
  auto dataset = std::make_unique<MetadataDataset>(info->pszFilename);
  dataset->SetDescription(info->pszFilename);
  return dataset.release();
}

void Register(const char* shortName, GDALDataset* (*open)(GDALOpenInfo*)) {
  if (GDALGetDriverByName(shortName) != nullptr) {
    throw std::logic_error(std::string("a driver ") + shortName + " is registered already");
  }
  // The driver manager takes ownership of the driver.
  auto driver = std::make_unique<GDALDriver>();
  driver->SetDescription(shortName);
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Test metadata raster");
  driver->pfnOpen = open;
  GetGDALDriverManager()->RegisterDriver(driver.release());
}

}  // namespace

void RegisterMetadataDriversAndInitialize() {
  static std::once_flag once;
  // Callers arriving at the same time wait here until registration and initialisation are
  // finished.
  std::call_once(once, [] {
    Register("GDALLIB_TEST_METADATA", &OpenMetadataFake<&kSafeMagic>);
    Register("SAR_CEOS", &OpenMetadataFake<&kUnsafeMagic>);
    korlin::gdallib::Environment::Initialize();
  });
}

void WriteMetadataFake(const std::string& path, const std::vector<std::string>& lines,
                       bool threadUnsafe) {
  // Binary mode keeps "\n" as a single byte on every platform, as the open check expects it right
  // after the magic.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << (threadUnsafe ? kUnsafeMagic : kSafeMagic) << "\n";
  for (const std::string& line : lines) out << line << "\n";
}

// The reference is returned without the lock held, so read it while no GetMetadata call is
// running.
MetadataDriverLog& MetadataLog() { return Log(); }

void ResetMetadataLog() {
  std::lock_guard<std::mutex> lock(logMutex);
  // Assigns in place, so references from MetadataLog stay valid.
  Log() = MetadataDriverLog();
}

}  // namespace testsupport

#include "gdallib/gdaldatasetwrapper.h"

#include <cpl_error.h>
#include <cpl_string.h>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <memory>

#include "gdallib/gridcoverageidentifiergdal.h"  // the messages the enumeration defines
#include "gdallib/internal/coverageenumeration.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "gdallib/internal/gdalhandles.h"
#include "gdallib/internal/identifierchecks.h"
#include "gdallib/internal/identifieruri.h"
#include "gdallib/internal/originrule.h"
#include "gdallib/internal/raise.h"
#include "gdallib/internal/twostageopen.h"
#include "host/common.h"
#include "host/error.h"

namespace korlin {
namespace gdallib {

const char* const kWrapperSourceFile = "gdallib/gdaldatasetwrapper";
const char* const kNoDatasetMessage = "The dataset wrapper holds no open GDAL dataset.";

namespace {

const char* const kOpen = "korlin::gdallib::GDALDatasetWrapper::Open";
const char* const kGetRasterCount = "korlin::gdallib::GDALDatasetWrapper::GetRasterCount";
const char* const kGetRasterBand = "korlin::gdallib::GDALDatasetWrapper::GetRasterBand";
const char* const kGetPixelType = "korlin::gdallib::GDALDatasetWrapper::GetPixelType";
const char* const kGetDriverTitle = "korlin::gdallib::GDALDatasetWrapper::GetDriverTitle";
const char* const kGetFileList = "korlin::gdallib::GDALDatasetWrapper::GetFileList";

const char* const kGDALErrorPrefix = "GDAL Error: ";
const char* const kCouldNotOpenMessage = "Could not open GDAL dataset.";

// Holds the global open lock when it owns it and the dataset's settings on the thread that took
// it; gives the settings back, then releases the lock, when destroyed.
using OpenLock = boost::unique_lock<boost::shared_mutex>;
OpenLock LockIf(bool lockIt) {
  return lockIt ? OpenLock(GlobalOpenLock()) : OpenLock(GlobalOpenLock(), boost::defer_lock);
}
struct MutexHolder {
  MutexHolder(bool lockIt, boost::shared_ptr<const DatasetSettings> kept)
      : lock(LockIf(lockIt)), settings(std::move(kept)), inForce(*settings) {}
  OpenLock lock;
  boost::shared_ptr<const DatasetSettings> settings;  // kept while in force, whatever Open does
  SettingsInForce inForce;
};

}  // namespace

GDALDatasetWrapper::GDALDatasetWrapper() : impl(boost::make_shared<GDALDatasetWrapperImpl>()) {}

// A wrapper that goes with its dataset ends a describe: nothing it left parked stays open.
GDALDatasetWrapper::~GDALDatasetWrapper() {
  if (impl && impl->dataset) CloseParkedDataset();
}

void GDALDatasetWrapper::Open(const urilib::URI& uri) {
  CoverageEnumeration enumeration = EnumerateCoverages(uri, true, kOpen);
  GDALDatasetWrapperAccess::OpenFirstCoverage(*this, uri, enumeration);
}

void GDALDatasetWrapperAccess::OpenFirstCoverage(GDALDatasetWrapper& wrapper,
                                                 const urilib::URI& uri,
                                                 CoverageEnumeration& enumeration) {
  const urilib::URI coverage = enumeration.FirstCoverage();
  const GDALIdentification identification = ExtractIdentification(coverage);
  if (identification.identifier.empty()) {
    Raise(kWrapperSourceFile, kOpen, __LINE__, kNoGDALIdMessage);
  }

  GDALDatasetWrapperImpl& state = *wrapper.impl;
  if (enumeration.IsEnumeratedDataset(identification)) {
    // Checked once, by the enumeration's own open.
    state.dataset = std::move(enumeration.dataset);  // releases what the wrapper held before
    state.settings = boost::make_shared<const DatasetSettings>(std::move(enumeration.settings));
    state.atOpen = enumeration.atOpen;
  } else {
    enumeration.dataset.reset();
    const std::optional<OpenableName> name = OpenableName::Check(identification.identifier);
    if (!name) Raise(kWrapperSourceFile, kOpen, __LINE__, kRefusedIdentifierMessage);
    state.atOpen = FileState::Of(identification.identifier, true);
    state.settings = boost::make_shared<const DatasetSettings>(
        OpenInTwoStages(*name, identification.configItems, state.dataset, nullptr));
  }
  if (state.settings->SecondStage()) state.threadSafe = false;
  if (!state.dataset) {
    // GDAL gives empty text, never null, when it reported nothing.
    const char* gdalError = CPLGetLastErrorMsg();
    const std::string message = gdalError != nullptr && *gdalError != '\0'
                                    ? std::string(kGDALErrorPrefix) + gdalError
                                    : kCouldNotOpenMessage;
    CPLErrorReset();
    Raise(kWrapperSourceFile, kOpen, __LINE__, message.c_str());
  }
  state.uri = uri;
  state.identification = identification;
}

void GDALDatasetWrapperAccess::ParkDataset(GDALDatasetWrapper& wrapper, const void* owner) {
  GDALDatasetWrapperImpl& state = *wrapper.impl;
  korlin::gdallib::ParkDataset(state.identification, std::move(state.dataset), *state.settings,
                               state.atOpen, owner);
  state.dataset.reset();
}

SettingsInForce GDALDatasetWrapperAccess::SettingsScope(const GDALDatasetWrapper& wrapper) {
  return SettingsInForce(*wrapper.impl->settings);
}

boost::shared_ptr<void> GDALDatasetWrapper::LockInScopeIfNecessary() {
  // A local dataset's later reads need none of its settings (GDAL read its side-file options at
  // the open); a network dataset's reads make requests and open side files over the network.
  static const boost::shared_ptr<const DatasetSettings> kNone =
      boost::make_shared<const DatasetSettings>();
  return boost::make_shared<MutexHolder>(!impl->threadSafe,
                                         impl->settings->Network() ? impl->settings : kNone);
}

int GDALDatasetWrapper::GetRasterCount() {
  if (!impl->dataset) Raise(kWrapperSourceFile, kGetRasterCount, __LINE__, kNoDatasetMessage);
  return impl->dataset->GetRasterCount();
}

GDALRasterBand* GDALDatasetWrapper::GetRasterBand(int band) {
  if (!impl->dataset) Raise(kWrapperSourceFile, kGetRasterBand, __LINE__, kNoDatasetMessage);
  // GDAL's GetRasterBand only hands out a band the open made; it reads nothing, so it needs no
  // settings in force. What the caller then does with the band runs under its own options.
  return impl->dataset->GetRasterBand(band);
}

PixelType GDALDatasetWrapper::GetPixelType(int band) {
  if (!impl->dataset) Raise(kWrapperSourceFile, kGetPixelType, __LINE__, kNoDatasetMessage);
  // The band's data type is known once the dataset is open: GDAL reads nothing here.
  GDALRasterBand* rasterBand = impl->dataset->GetRasterBand(band);
  if (rasterBand == nullptr) return PT_UNKNOWN;  // a band number outside 1 to the band count
  switch (rasterBand->GetRasterDataType()) {
    case GDT_Byte: return PT_UINT8;
    case GDT_UInt16: return PT_UINT16;
    case GDT_Int16: return PT_INT16;
    case GDT_UInt32: return PT_UINT32;
    case GDT_Int32: return PT_INT32;
    case GDT_Float32: return PT_FLOAT32;
    case GDT_Float64: return PT_FLOAT64;
    default: return PT_UNKNOWN;
  }
}

GDALDataType GDALDatasetWrapper::GetGDALDataType(PixelType type) {
  switch (type) {
    case PT_BIT1:
    case PT_BIT2:
    case PT_BIT4:
    case PT_UINT8:
    case PT_INT8: return GDT_Byte;  // GDAL 3.6 has no signed byte type
    case PT_UINT16: return GDT_UInt16;
    case PT_INT16: return GDT_Int16;
    case PT_UINT32: return GDT_UInt32;
    case PT_INT32: return GDT_Int32;
    case PT_FLOAT32: return GDT_Float32;
    case PT_FLOAT64: return GDT_Float64;
    case PT_CFLOAT64: return GDT_CFloat64;
    default: return GDT_Unknown;  // PT_UNKNOWN, and any number the enumeration does not name
  }
}

std::wstring GDALDatasetWrapper::GetDriverTitle() {
  if (!impl->dataset) Raise(kWrapperSourceFile, kGetDriverTitle, __LINE__, kNoDatasetMessage);
  GDALDriver* driver = impl->dataset->GetDriver();
  const char* name = driver != nullptr ? GDALGetDriverLongName(GDALDriver::ToHandle(driver)) : "";
  return txt::widen(std::string(name != nullptr ? name : ""));
}

std::vector<std::wstring> GDALDatasetWrapper::GetFileList() {
  if (!impl->dataset) Raise(kWrapperSourceFile, kGetFileList, __LINE__, kNoDatasetMessage);
  std::vector<std::wstring> result;
  const SettingsInForce settings = GDALDatasetWrapperAccess::SettingsScope(*this);
  StringList files(impl->dataset->GetFileList());
  if (!files) return result;
  for (char** entry = files.get(); *entry != nullptr; ++entry) {
    // A name GDAL lists without looking it up: nothing of one outside the origin is given.
    if (NameAllowedHere(*entry)) result.push_back(txt::widen(std::string(*entry)));
  }
  return result;
}

}  // namespace gdallib
}  // namespace korlin

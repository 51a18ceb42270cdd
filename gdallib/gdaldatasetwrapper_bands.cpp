// GDALDatasetWrapper::DescribeBand: what GDAL tells of one band besides its pixels: block size,
// overviews, description, default-domain metadata, mask flags and colour table.
#include <gdal_priv.h>

#include <boost/shared_ptr.hpp>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "host/common.h"
#include "host/error.h"

namespace korlin {
namespace gdallib {

namespace {

const char* const kDescribeBand = "korlin::gdallib::GDALDatasetWrapper::DescribeBand";
const char* const kNoSuchBandMessage = "The dataset has no band of that number.";

}  // namespace

GDALDatasetWrapper::BandDescription GDALDatasetWrapper::DescribeBand(int band) {
  ErrorException error(kWrapperSourceFile, kDescribeBand);
  if (!impl->dataset) error.Throw(__LINE__, kNoDatasetMessage);
  // Held until the end: the overviews and the mask may open side files, and the metadata object
  // is built by the host under the lock as GetMetadata builds its objects.
  const boost::shared_ptr<void> lock = LockInScopeIfNecessary();
  const SettingsInForce settings = GDALDatasetWrapperAccess::SettingsScope(*this);

  // Checked first: GDAL reports a band number it does not have as an error of its own.
  if (band < 1 || band > impl->dataset->GetRasterCount()) error.Throw(__LINE__, kNoSuchBandMessage);
  GDALRasterBand* rasterBand = impl->dataset->GetRasterBand(band);
  if (rasterBand == nullptr) error.Throw(__LINE__, kNoSuchBandMessage);

  BandDescription out;
  rasterBand->GetBlockSize(&out.blockWidth, &out.blockHeight);
  const int overviews = rasterBand->GetOverviewCount();
  for (int i = 0; i < overviews; ++i) {
    if (GDALRasterBand* overview = rasterBand->GetOverview(i)) {
      out.overviews.emplace_back(overview->GetXSize(), overview->GetYSize());
    }
  }
  const char* description = rasterBand->GetDescription();
  if (description != nullptr) out.description = txt::twiden(description);
  out.metadata = MetadataDomainObject(rasterBand->GetMetadata(nullptr), false, error);
  out.maskFlags = rasterBand->GetMaskFlags();
  if (const GDALColorTable* table = rasterBand->GetColorTable()) {
    out.colorEntries = table->GetColorEntryCount();
  }
  return out;
}

}  // namespace gdallib
}  // namespace korlin

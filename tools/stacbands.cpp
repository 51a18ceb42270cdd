/*
 * Fills in what a data asset says of its bands once it has its "raster:bands" entries.
 * AddBandFields walks bands and entries in step, either computing statistics and a histogram or
 * copying the histogram GDAL already holds, and builds the list of EO bands alongside. Each helper
 * writes to one band's entry or hands back its result. Computing also changes the PAM flags of the
 * datasets it touches, so that the results stay out of side files.
 */
#include "stacbands.h"

#include <cpl_string.h>
#include <gdal_pam.h>
#include <gdal_priv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gdallib/gdallib.h"

namespace gdallibinfo {

const char* const kEoExtension = "https://stac-extensions.github.io/eo/v1.1.0/schema.json";
const char* const kComputedField = "gdallib:computed";

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using nlohmann::ordered_json;

const char* const kRasterBands = "raster:bands";
const char* const kEoBands = "eo:bands";
constexpr int kBuckets = 256;

// EO's common names of GDAL's colour interpretations; the others have none.
const std::pair<GDALColorInterp, const char*> kCommonNames[] = {
    {GCI_RedBand, "red"}, {GCI_GreenBand, "green"}, {GCI_BlueBand, "blue"},
    {GCI_YellowBand, "yellow"},
};

ordered_json Histogram(double minimum, double maximum, const std::vector<GUIntBig>& counts) {
  ordered_json buckets = ordered_json::array();
  for (GUIntBig c : counts) buckets.push_back(static_cast<unsigned long long>(c));
  return {{"count", counts.size()}, {"min", minimum}, {"max", maximum}, {"buckets", buckets}};
}

// The histogram the band holds (GDAL's default histogram, never computed here).
bool HeldHistogram(GDALRasterBand& band, ordered_json& out) {
  double minimum = 0, maximum = 0;
  int count = 0;
  GUIntBig* counts = nullptr;
  const CPLErr err = band.GetDefaultHistogram(&minimum, &maximum, &count, &counts, FALSE, nullptr, nullptr);
  std::vector<GUIntBig> held;
  // GDAL allocates the array and leaves it to the caller, so the counts are copied before VSIFree
  // releases it, on failure too.
  if (counts != nullptr) held.assign(counts, counts + count);
  VSIFree(counts);
  if (err != CE_None || held.empty()) return false;
  out = Histogram(minimum, maximum, held);
  return true;
}

// Stops the dataset's PAM from saving what a computation set (statistics) in a .aux.xml.
void KeepUnsaved(GDALDataset* ds) {
  if (auto* pam = dynamic_cast<GDALPamDataset*>(ds)) pam->SetPamFlags(pam->GetPamFlags() | GPF_NOSAVE);
}

// GDAL's approximate statistics of the band, and a histogram of the same pixels: bytes in one
// bucket a value, other types in 256 buckets from the minimum to the maximum, half a bucket
// wider on each side, as GDAL's default histogram takes them.
void ComputeStatistics(GDALRasterBand& band, ordered_json& entry) {
  double minimum = 0, maximum = 0, mean = 0, stddev = 0;
  // The sample may be an overview band of another dataset with a PAM of its own, so that one is
  // marked here; AddBandFields marks the band's dataset.
  if (GDALRasterBand* sample = band.GetRasterSampleOverview(GDALSTAT_APPROX_NUMSAMPLES)) {
    KeepUnsaved(sample->GetDataset());
  }
  // On failure the entry stays as it was, with no histogram and no computed field either.
  if (band.ComputeStatistics(TRUE, &minimum, &maximum, &mean, &stddev, nullptr, nullptr) != CE_None) return;
  ordered_json statistics = {{"minimum", minimum}, {"maximum", maximum}, {"mean", mean}, {"stddev", stddev}};
  if (const char* valid = band.GetMetadataItem("STATISTICS_VALID_PERCENT")) {
    char* end = nullptr;
    const double percent = std::strtod(valid, &end);
    // Only a text that is a number to its end counts: "97.5" is taken, "97.5%" and an empty text
    // are not.
    if (end != valid && *end == '\0') statistics["valid_percent"] = percent;
  }
  entry["statistics"] = statistics;
  ordered_json computed = {"statistics"};
  const char* pixelType = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
  const bool bytes = band.GetRasterDataType() == GDT_Byte && !(pixelType != nullptr && EQUAL(pixelType, "SIGNEDBYTE"));
  // With these limits each of the 256 buckets is 1 wide and centred on its value: 7 falls at 7.5
  // from the low end, so in bucket 7.
  double low = -0.5, high = 255.5;
  if (!bytes) {
    // Minimum and maximum become the centres of the outer buckets: 0 to 510 gives half = 1, limits
    // -1 and 511, and buckets 2 wide. A band of one value gets 0.5, since a range of no width
    // could not be divided.
    const double half = maximum > minimum ? (maximum - minimum) / (2.0 * (kBuckets - 1)) : 0.5;
    low = minimum - half;
    high = maximum + half;
  }
  std::vector<GUIntBig> counts(kBuckets, 0);
  if (band.GetHistogram(low, high, kBuckets, counts.data(), FALSE, TRUE, nullptr, nullptr) == CE_None) {
    entry["histogram"] = Histogram(low, high, counts);
    computed.push_back("histogram");
  }
  entry[kComputedField] = computed;
}

}  // namespace

bool AddBandFields(GDALDatasetWrapper& wrapper, bool computeStatistics, ordered_json& asset) {
  if (!asset.contains(kRasterBands)) return false;
  ordered_json& entries = asset[kRasterBands];
  const int count = wrapper.GetRasterCount();
  GDALRasterBand* first = count > 0 ? wrapper.GetRasterBand(1) : nullptr;
  GDALDataset* ds = first != nullptr ? first->GetDataset() : nullptr;
  // The loop pairs band b with entry b - 1, so the counts must match; until here the asset is
  // unchanged.
  if (ds == nullptr || static_cast<int>(entries.size()) != count) return false;
  const char* areaOrPoint = ds->GetMetadataItem(GDALMD_AREA_OR_POINT);
  const char* sampling = areaOrPoint == nullptr                     ? nullptr
                         : EQUAL(areaOrPoint, GDALMD_AOP_AREA)   ? "area"
                         : EQUAL(areaOrPoint, GDALMD_AOP_POINT)  ? "point"
                                                                 : nullptr;
  ordered_json eo = ordered_json::array();
  bool named = false;
  for (int b = 1; b <= count; ++b) {
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    ordered_json& entry = entries[b - 1];
    if (sampling != nullptr) entry["sampling"] = sampling;
    ordered_json histogram;
    // A held histogram is looked for only when nothing is to be computed, so a failed computation
    // does not fall back to it.
    if (computeStatistics) {
      ComputeStatistics(*band, entry);
    } else if (HeldHistogram(*band, histogram)) {
      entry["histogram"] = histogram;
    }
    ordered_json eoBand;
    const std::string description = band->GetDescription();
    const GDALColorInterp interp = band->GetColorInterpretation();
    if (!description.empty()) {
      eoBand["name"] = description;
    } else if (interp != GCI_Undefined) {
      eoBand["name"] = CPLString(GDALGetColorInterpretationName(interp)).tolower();
    } else {
      // Keeps the list in line with the bands: an unnamed second band beside a described first one
      // becomes "b2".
      eoBand["name"] = "b" + std::to_string(b);
    }
    named = named || !description.empty() || interp != GCI_Undefined;
    for (const auto& [ci, name] : kCommonNames) {
      if (interp == ci) eoBand["common_name"] = name;
    }
    eo.push_back(eoBand);
  }
  if (computeStatistics) KeepUnsaved(ds);
  // The result speaks of "eo:bands" alone; sampling, statistics and histograms added above stay in
  // the asset.
  if (!named) return false;
  asset[kEoBands] = eo;
  return true;
}

}  // namespace gdallibinfo

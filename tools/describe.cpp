#include "describe.h"

#include <cpl_error.h>
#include <fcntl.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <boost/shared_ptr.hpp>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

#include "gdallib/gdallib.h"
#include "inputs.h"
#include "safetext.h"
#include "stac.h"

namespace gdallibinfo {
namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using korlin::gdallib::kAttributeNodeKey;
using korlin::gdallib::kAttributeNodePrefix;
using nlohmann::ordered_json;

// A truncated file can make libtiff repeat itself hundreds of times: the distinct messages are
// kept up to this bound, the rest only counted.
constexpr std::size_t kMaxMessages = 20;
const char* const kMoreMessages = " more message(s) from GDAL";
const char* const kDetailSeparator = "; ";
// The line on stderr of a failed input, and whose its reasons are.
const char* const kErrorLinePrefix = "gdallib-info: ";
const char* const kErrorLineSeparator = ": ";
const char* const kSystemLabel = "system: ";
const char* const kGdalLabel = "GDAL: ";
// GDAL's own words when no driver recognises a file (what GDALOpenEx reports with
// GDAL_OF_VERBOSE_ERROR, without the file's name, which the line names already).
const char* const kNotRecognized = "not recognized as a supported file format";
const wchar_t* const kFileScheme = L"file";
const char* const kProxyExtension = ".uri";
const char* const kTargetSeparator = ": ";
// The text form shortens a metadata value longer than this (an ICC profile runs to kilobytes)
// and says how long it is; --json keeps every value whole.
constexpr std::size_t kMaxTextValue = 200;
const char* const kShortenedValueStart = " ... (";
const char* const kShortenedValueEnd = " bytes in all; --json gives it whole)";
// Where the text form's continuation lines of a multi-line value begin: under the value of a
// labelled line ("  warning   "); a metadata item's two columns in from the item.
constexpr std::size_t kMessageColumn = 12;
// Where the text form's metadata items begin: a coverage's (and a document domain's text), and
// a band's, under the band's "metadata" line.
constexpr std::size_t kMetadataItemColumn = 6;
constexpr std::size_t kBandMetadataItemColumn = 8;
// The labels of a band's detail lines in the text form, and where their values begin.
constexpr std::size_t kBandDetailColumn = 18;
// The metadata domain GDAL adds to datasets whose bands it can derive others from; the text form
// leaves it out, as gdalinfo does (--json keeps it).
const char* const kDerivedSubdatasetsDomain = "DERIVED_SUBDATASETS";
// The node of the vertical part of a compound CRS, in GDAL's node names.
const char* const kVerticalCrsNode = "VERT_CS";

// GDAL's mask flags (gdal.h) by the names the describe gives them, in the order of their bits.
struct MaskFlagName {
  int flag;
  const char* name;
};
constexpr MaskFlagName kMaskFlagNames[] = {{GMF_ALL_VALID, "all_valid"},
                                           {GMF_PER_DATASET, "per_dataset"},
                                           {GMF_ALPHA, "alpha"},
                                           {GMF_NODATA, "nodata"}};

std::string N(const std::wstring& text) { return txt::narrow(text); }

void CPL_STDCALL CaptureHandler(CPLErr kind, CPLErrorNum, const char* message) {
  auto* capture = static_cast<MessageCapture*>(CPLGetErrorHandlerUserData());
  if (capture == nullptr || message == nullptr) return;
  if (kind == CE_Warning) capture->Add(false, message);
  if (kind == CE_Failure || kind == CE_Fatal) capture->Add(true, message);
}

void AddDistinct(std::vector<std::string>& list, std::size_t& dropped, const char* message) {
  if (std::find(list.begin(), list.end(), message) != list.end()) return;
  if (list.size() < kMaxMessages) {
    list.emplace_back(message);
  } else {
    ++dropped;
  }
}

ordered_json Coefficients(const std::array<double, 6>& c) {
  ordered_json out = ordered_json::array();
  for (double v : c) out.push_back(v);
  return out;
}

// The grid part of a coverage's description: boundary, both transforms and the CRS.
ordered_json DescribeGrid(const korlin::raster::GridBoundary& grid) {
  ordered_json out;
  out["boundary"] = {grid.get_FirstColumn(), grid.get_FirstRow(), grid.get_LastColumn(),
                     grid.get_LastRow()};
  out["forward"] = nullptr;
  out["inverse"] = nullptr;
  out["crs"] = nullptr;
  const boost::shared_ptr<korlin::raster::GridCRS>& gridCrs = grid.get_GridCRS();
  if (!gridCrs || !gridCrs->get_CRS()) return out;  // no geotransform, or ignored
  const XForm& inverse = gridCrs->get_MapToGrid();
  ErrorException error("tools/gdallib_info", "DescribeGrid");
  XForm forward(xfr_XFormInvert(inverse.get_Handle(), nullptr, error.GetErrorReport()), true);
  error.Check(__LINE__);
  out["forward"] = Coefficients(forward.get_Coefficients());
  out["inverse"] = Coefficients(inverse.get_Coefficients());
  const auto& crs = gridCrs->get_CRS();
  ordered_json c;
  c["code"] = N(crs->getCode());
  c["name"] = N(crs->getName());
  c["epsg"] = crs->getEPSGCode() > 0 ? ordered_json(crs->getEPSGCode()) : ordered_json(nullptr);
  out["crs"] = c;
  return out;
}

// The vertical part of the GDAL CRS of a wrapper's dataset: {"name", "epsg"} of the vertical CRS
// of a compound CRS (height above a vertical datum); null for any other CRS, or without a band
// (GDAL's dataset is reached through the first band).
ordered_json VerticalCrs(GDALDatasetWrapper& wrapper) {
  if (wrapper.GetRasterCount() < 1) return nullptr;
  const boost::shared_ptr<void> lock = wrapper.LockInScopeIfNecessary();
  GDALDataset* dataset = wrapper.GetRasterBand(1)->GetDataset();
  const OGRSpatialReference* srs = dataset != nullptr ? dataset->GetSpatialRef() : nullptr;
  if (srs == nullptr || !srs->IsCompound()) return nullptr;
  const char* name = srs->GetAttrValue(kVerticalCrsNode);
  if (name == nullptr) return nullptr;
  ordered_json out;
  out["name"] = name;
  out["epsg"] = EpsgOfNode(*srs, kVerticalCrsNode);
  return out;
}

// A coverage's ground control points in brief: {"count", "epsg", "wkt2"}, null without GCPs.
ordered_json DescribeGcps(GDALDatasetWrapper& wrapper) {
  const std::optional<GDALDatasetWrapper::GCPSummary> gcps = wrapper.GetGCPs();
  if (!gcps) return nullptr;
  ordered_json out;
  out["count"] = gcps->count;
  out["epsg"] = gcps->epsg ? ordered_json(*gcps->epsg) : ordered_json(nullptr);
  out["wkt2"] = gcps->wkt2.empty() ? ordered_json(nullptr) : ordered_json(N(gcps->wkt2));
  return out;
}

// The string fields of a metadata object as a JSON object ({} for none).
ordered_json MetadataFields(const boost::shared_ptr<MifObject>& object) {
  ordered_json fields = ordered_json::object();
  if (!object) return fields;
  for (const auto& [key, value] : object->GetStringFields()) fields[N(key)] = N(value);
  return fields;
}

// A metadata domain as the describe gives it: an object of KEY: VALUE, or for a document
// domain (xml:XMP and the like), which the library exports as one field named "", the document
// as one string, as gdalinfo -json gives it.
ordered_json MetadataDomain(const std::wstring& domain, const boost::shared_ptr<MifObject>& object) {
  ordered_json fields = MetadataFields(object);
  if (GDALDatasetWrapper::IsDocumentDomain(domain) && fields.size() == 1 && fields.contains("")) {
    return fields[""];
  }
  return fields;
}

// GDAL's mask flags of a band by name (kMaskFlagNames), in the order of their bits.
ordered_json MaskFlags(int flags) {
  ordered_json out = ordered_json::array();
  for (const MaskFlagName& f : kMaskFlagNames) {
    if ((flags & f.flag) != 0) out.push_back(f.name);
  }
  return out;
}

// What a band's description adds to its entry: block, overviews, description, default-domain
// metadata ({} with --no-metadata), mask flags and colour table.
void AddBandDescription(GDALDatasetWrapper& wrapper, int band, bool metadata, ordered_json& entry) {
  const GDALDatasetWrapper::BandDescription d = wrapper.DescribeBand(band);
  entry["block"] = {d.blockWidth, d.blockHeight};
  ordered_json overviews = ordered_json::array();
  for (const auto& [width, height] : d.overviews) overviews.push_back({width, height});
  entry["overviews"] = overviews;
  entry["description"] = d.description.empty() ? ordered_json(nullptr) : ordered_json(N(d.description));
  entry["metadata"] = metadata ? MetadataFields(d.metadata) : ordered_json::object();
  entry["mask"] = MaskFlags(d.maskFlags);
  entry["color_table"] = d.colorEntries ? ordered_json(*d.colorEntries) : ordered_json(nullptr);
}

// The short name of the driver of a wrapper's dataset, from its first band (the wrapper gives
// the long name only); without a band, the driver whose long name it is.
std::string DriverShortName(GDALDatasetWrapper& wrapper, const std::string& title) {
  if (wrapper.GetRasterCount() > 0) {
    boost::shared_ptr<void> hold = wrapper.LockInScopeIfNecessary();
    GDALDataset* dataset = wrapper.GetRasterBand(1)->GetDataset();
    if (dataset != nullptr && dataset->GetDriver() != nullptr) return dataset->GetDriver()->GetDescription();
  }
  for (int d = 0; d < GDALGetDriverCount(); ++d) {
    GDALDriverH driver = GDALGetDriver(d);
    const char* longName = GDALGetMetadataItem(driver, GDAL_DMD_LONGNAME, nullptr);
    if (longName != nullptr && title == longName) return GDALGetDriverShortName(driver);
  }
  return "";
}

// Describes one coverage. `held` is the wrapper of the input's coverage before it, if any: it is
// let go only once this coverage's wrapper is open, and this one is left in it for the next.
// While a dataset of a file is open, GDAL's netCDF and HDF5 drivers open the file's other
// datasets without reading it again (HDF5 shares an open file): the sub-datasets of a netCDF
// file then cost a fifth of a first open each, and get_Attributes, after the wrapper's open,
// finds its coverage open. The one coverage of an input (a file that is its own coverage)
// goes the other way round: get_Attributes first, and the dataset get_Coverages opened and left
// parked on this thread goes on through get_Attributes to the wrapper, one open in all.
ordered_json DescribeCoverage(const GridCoverageIdentifierGDAL& identifier,
                              const urilib::URI& coverage, bool onlyCoverage,
                              const DescribeOptions& options, const std::string& input,
                              CoverageFiles& described, std::vector<ordered_json>& items,
                              std::unique_ptr<GDALDatasetWrapper>& held) {
  ordered_json out;
  out["uri"] = N(coverage.toString());
  out["display_name"] = N(identifier.get_DisplayName(coverage));

  // Attribute URIs of the coverage's non-alpha bands, by band number.
  std::map<int, std::string> attributes;
  auto readAttributes = [&] {
    for (const urilib::URI& attribute : identifier.get_Attributes(coverage)) {
      const std::wstring node = attribute.getQueryItemValue(kAttributeNodeKey);
      const std::wstring prefix = kAttributeNodePrefix;
      if (node.compare(0, prefix.size(), prefix) == 0) {
        attributes[std::stoi(node.substr(prefix.size()))] = N(attribute.toString());
      }
    }
  };
  if (onlyCoverage) readAttributes();
  auto opened = std::make_unique<GDALDatasetWrapper>();
  opened->Open(coverage);
  held = std::move(opened);  // the previous coverage's wrapper goes now
  GDALDatasetWrapper& wrapper = *held;
  if (!onlyCoverage) readAttributes();

  out["driver"] = N(wrapper.GetDriverTitle());
  ordered_json files = ordered_json::array();
  for (const std::wstring& f : wrapper.GetFileList()) files.push_back(N(f));
  out["files"] = files;
  AddBytesArray(out, "files");
  described.driver = DriverShortName(wrapper, out["driver"].get<std::string>());
  for (const auto& f : files) described.files.push_back(f.get<std::string>());

  boost::shared_ptr<korlin::raster::GridBoundary> grid =
      wrapper.GetGridBoundary(options.ignoreGeoreferencing);
  out["size"] = {grid->get_LastColumn() - grid->get_FirstColumn() + 1,
                 grid->get_LastRow() - grid->get_FirstRow() + 1};

  ordered_json bands = ordered_json::array();
  for (int b = 1; b <= wrapper.GetRasterCount(); ++b) {
    GDALRasterBand* band = wrapper.GetRasterBand(b);
    PixelType type = wrapper.GetPixelType(b);
    ordered_json entry;
    entry["band"] = b;
    entry["pixel_type"] = static_cast<int>(type);
    entry["pixel_type_name"] = raster_PixelTypeName(type);
    entry["gdal_type"] = GDALGetDataTypeName(band->GetRasterDataType());
    entry["color"] = GDALGetColorInterpretationName(band->GetColorInterpretation());
    auto a = attributes.find(b);
    entry["attribute"] = a == attributes.end() ? ordered_json(nullptr) : ordered_json(a->second);
    entry["nodata"] = NoDataValue(*band);
    AddBandDescription(wrapper, b, options.metadata, entry);
    bands.push_back(entry);
  }
  out["bands"] = bands;
  out["grid"] = DescribeGrid(*grid);
  if (!out["grid"]["crs"].is_null()) {
    AddGdalCrs(wrapper, out["grid"]["crs"]);
    out["grid"]["crs"]["vertical"] = VerticalCrs(wrapper);
  }
  out["gcps"] = DescribeGcps(wrapper);
  out["rpc"] = wrapper.HasRPC();

  ordered_json metadata = ordered_json::object();
  if (options.metadata) {
    for (const auto& [domain, object] : wrapper.GetMetadata()) {
      metadata[N(domain)] = MetadataDomain(domain, object);
    }
  }
  out["metadata"] = metadata;
  if (options.stac) {
    StacRequest request;
    request.input = &input;
    request.ignoreGeoreferencing = options.ignoreGeoreferencing;
    request.collection = &options.stacCollection;
    request.self = &options.stacSelf;
    request.relativeTo = &options.stacRelativeTo;
    request.collectionFile = &options.stacCollectionFile;
    request.statistics = options.stacStatistics;
    request.checksum = options.stacChecksum;
    items.push_back(StacItem(request, out, wrapper));
  }
  return out;
}

// An input object with its keys in their documented order.
ordered_json InputObject(const std::string& input) {
  ordered_json out;
  out["input"] = input;
  AddBytesField(out, "input", input);
  out["error"] = nullptr;
  out["detail"] = nullptr;
  out["warnings"] = ordered_json::array();
  out["datasets"] = ordered_json::array();
  out["coverages"] = ordered_json::array();
  return out;
}

std::string Fixed(double v) {
  if (v == 0) v = 0;  // -0 prints as 0
  std::ostringstream s;
  s << std::setprecision(12) << v;
  return s.str();
}

std::string Join(const ordered_json& numbers) {
  std::string out;
  for (const auto& v : numbers) {
    if (!out.empty()) out += "  ";
    out += Fixed(v.get<double>());
  }
  return out;
}

// A value for the text form, its continuation lines (after "\n", "\r\n" or "\r") beginning at
// `column`, so that a multi-line value stays inside its block; line breaks at its end go. Each
// line is Printable: no other control character reaches the terminal.
std::string Continued(const std::string& text, std::size_t column) {
  std::string out;
  const std::string indent = "\n" + std::string(column, ' ');
  std::size_t end = text.find_last_not_of("\r\n");
  end = end == std::string::npos ? 0 : end + 1;
  std::size_t from = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    out += Printable(std::string_view(text).substr(from, i - from)) + indent;
    if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
    from = i + 1;
  }
  return out + Printable(std::string_view(text).substr(from, end - from));
}

// A metadata value for the text form: past kMaxTextValue bytes, shortened (never inside a UTF-8
// sequence) with its length.
// `column` is where its continuation lines begin.
std::string TextValue(const std::string& value, std::size_t column) {
  if (value.size() <= kMaxTextValue) return Continued(value, column);
  std::size_t cut = kMaxTextValue;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return Continued(value.substr(0, cut), column) + kShortenedValueStart +
         std::to_string(value.size()) + kShortenedValueEnd;
}

// The KEY=VALUE lines of a metadata object for the text form, each `indent` columns in; a
// value's continuation lines begin two columns further.
void PrintFields(const ordered_json& fields, std::size_t indent, std::ostream& out) {
  for (const auto& [key, value] : fields.items()) {
    out << std::string(indent, ' ') << Printable(key) << "="
        << TextValue(value.get<std::string>(), indent + 2) << "\n";
  }
}

// A detail line of a band in the text form: "      LABEL       VALUE".
std::string BandDetail(const char* label, const std::string& value) {
  std::string line = "      " + std::string(label);
  line.resize(kBandDetailColumn - 1, ' ');
  return line + " " + value + "\n";
}

// Width and height as the text form shows them: "W x H".
std::string Size(const ordered_json& size) {
  return std::to_string(size[0].get<int>()) + " x " + std::to_string(size[1].get<int>());
}

// The detail lines of a band: block and mask always; overviews, colour table, description and
// metadata when the band has them.
void PrintBandDetails(const ordered_json& b, std::ostream& out) {
  out << BandDetail("block", Size(b["block"]));
  if (!b["overviews"].empty()) {
    std::string sizes;
    for (const auto& o : b["overviews"]) sizes += (sizes.empty() ? "" : ", ") + Size(o);
    out << BandDetail("overviews", sizes);
  }
  std::string flags;
  for (const auto& f : b["mask"]) flags += (flags.empty() ? "" : " ") + f.get<std::string>();
  out << BandDetail("mask", flags);
  if (!b["color_table"].is_null()) {
    out << BandDetail("color table", std::to_string(b["color_table"].get<int>()) + " entries");
  }
  if (!b["description"].is_null()) {
    out << BandDetail("description", Continued(b["description"].get<std::string>(), kBandDetailColumn));
  }
  if (!b["metadata"].empty()) {
    out << "      metadata\n";
    PrintFields(b["metadata"], kBandMetadataItemColumn, out);
  }
}

// A message line of the text form: "  LABEL     TEXT".
std::string MessageLine(const char* label, const ordered_json& text) {
  std::string line = "  " + std::string(label);
  line.resize(kMessageColumn, ' ');
  return line + Continued(text.get<std::string>(), kMessageColumn) + "\n";
}

// The node name of an attribute URI (":Layer_1"): the text form leaves the long URI to --json.
std::string AttributeNode(const std::string& attribute) {
  return "attribute " + Printable(N(urilib::URI(txt::widen(attribute)).getQueryItemValue(kAttributeNodeKey)));
}

// A name or a one-line value of an input object, as the text form shows it.
std::string Shown(const ordered_json& text) { return Printable(text.get_ref<const std::string&>()); }

bool IsProxyFile(const std::string& path) {
  const std::size_t size = std::strlen(kProxyExtension);
  return path.size() > size && ::strcasecmp(path.c_str() + path.size() - size, kProxyExtension) == 0;
}

// Why a failed input could not be opened, as the tool can tell on its own: the system's reason
// that its local file cannot be read ("No such file or directory" for a missing file, a link
// to nothing or a missing folder on the way, "Permission denied"), else, when no driver opened
// it (`unopened`), GDAL's when no raster driver recognises the file. GDAL says nothing of its
// own there: the library's opens of local files are quiet, and its drivers only find that no
// one of them opens the name. A proxy file (.uri) is followed to the local file it names, and
// the reason names that target. Only regular files are opened (a named pipe or a device could
// block or change on an open).
void LocalFileReasons(const std::vector<urilib::URI>& datasets, bool unopened, std::string& system,
                      std::string& gdal) {
  for (const urilib::URI& dataset : datasets) {
    if (dataset.getScheme() != kFileScheme) continue;
    std::string path = txt::narrow(dataset.getFilePath());
    if (path.empty() || path.compare(0, 4, "/vsi") == 0) continue;
    std::string target;  // "URI: " of a proxy's target
    struct stat st {};
    if (IsProxyFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      try {
        const urilib::URI stored = URIProxyFiles::GetURIFromProxyFile(txt::widen(path));
        if (stored.getScheme() != kFileScheme) continue;  // a network target: GDAL tells why
        path = txt::narrow(stored.getFilePath());
        target = txt::narrow(stored.toString()) + kTargetSeparator;
      } catch (const KorlinLog::Exception&) {
        continue;  // the library's own message says what is wrong with the proxy file
      }
    }
    if (::stat(path.c_str(), &st) != 0) {
      system = target + std::generic_category().message(errno);
      return;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      system = target + std::generic_category().message(errno);
      return;
    }
    ::close(fd);
    if (unopened && GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr) == nullptr) {
      gdal = target + kNotRecognized;
      return;
    }
  }
}

std::string Joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  return second.empty() ? first : first + kDetailSeparator + second;
}

}  // namespace

MessageCapture::MessageCapture() {
  CPLPushErrorHandlerEx(CaptureHandler, this);
  CPLSetCurrentErrorHandlerCatchDebug(FALSE);
}

MessageCapture::~MessageCapture() { CPLPopErrorHandler(); }

void MessageCapture::Clear() {
  failures_.clear();
  warnings_.clear();
  droppedFailures_ = droppedWarnings_ = 0;
}

void MessageCapture::Add(bool failure, const char* message) {
  if (failure) {
    AddDistinct(failures_, droppedFailures_, message);
  } else {
    AddDistinct(warnings_, droppedWarnings_, message);
  }
}

std::vector<std::string> MessageCapture::Warnings() const {
  std::vector<std::string> out = warnings_;
  if (droppedWarnings_ > 0) out.push_back(std::to_string(droppedWarnings_) + kMoreMessages);
  return out;
}

std::string MessageCapture::Detail() const {
  std::string out;
  for (const std::string& m : failures_) out += (out.empty() ? "" : kDetailSeparator) + m;
  if (droppedFailures_ > 0) {
    out += kDetailSeparator + std::to_string(droppedFailures_) + kMoreMessages;
  }
  return out;
}

Described DescribeInput(const std::string& input, const DescribeOptions& options,
                        MessageCapture& capture) {
  capture.Clear();
  Described result;
  ordered_json& out = result.json;
  out = InputObject(input);
  std::vector<urilib::URI> datasets;
  try {
    GridCoverageIdentifierGDAL identifier;
    urilib::URI uri = InputToUri(input);
    datasets = identifier.get_Datasets(uri);
    for (const urilib::URI& d : datasets) out["datasets"].push_back(N(d.toString()));
    std::unique_ptr<GDALDatasetWrapper> held;  // the last coverage's wrapper, open
    const std::vector<urilib::URI> coverages = identifier.get_Coverages(uri);
    for (const urilib::URI& c : coverages) {
      CoverageFiles files;
      out["coverages"].push_back(DescribeCoverage(identifier, c, coverages.size() == 1, options,
                                                  input, files, result.items, held));
      result.files.push_back(std::move(files));
    }
  } catch (const KorlinLog::Exception& e) {
    result.error = e.get_What();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (!result.error.empty()) {
    out["error"] = result.error;
    // The system's reason first: it is why GDAL could not open the file, when there is one.
    std::string recognised;
    LocalFileReasons(datasets, options.askRecognised && result.error == korlin::gdallib::kNotOpenedInGDALMessage,
                     result.reason, recognised);
    result.gdalDetail = capture.Detail();
    if (result.gdalDetail.empty() || result.gdalDetail == result.reason) result.gdalDetail = recognised;
    const std::string detail = Joined(result.reason, result.gdalDetail);
    if (!detail.empty()) out["detail"] = detail;
    out["coverages"] = ordered_json::array();
    result.files.clear();
    result.items.clear();
  }
  for (const std::string& w : capture.Warnings()) out["warnings"].push_back(w);
  // A failure GDAL reported on the way to an answer that still came is a warning of that
  // answer: it is never dropped.
  if (result.error.empty()) {
    for (const std::string& f : capture.failures()) out["warnings"].push_back(f);
  }
  result.coverages = out["coverages"].size();
  return result;
}

Described FailedInput(const std::string& input, const std::string& error, const std::string& reason,
                      const std::string& detail) {
  Described result;
  result.json = InputObject(input);
  result.error = error;
  result.reason = reason;
  result.gdalDetail = detail;
  result.json["error"] = error;
  const std::string both = Joined(reason, detail);
  if (!both.empty()) result.json["detail"] = both;
  return result;
}

void PrintText(const ordered_json& input, std::ostream& out) {
  // Every name and value is Printable: the text form holds no control character but its own
  // line ends, whatever a file name or a metadata value holds.
  out << Shown(input["input"]) << "\n";
  for (const auto& d : input["datasets"]) out << "  dataset   " << Shown(d) << "\n";
  for (const auto& c : input["coverages"]) {
    out << "  coverage  " << Shown(c["display_name"]) << "\n";
    out << "    uri       " << Shown(c["uri"]) << "\n";
    out << "    driver    " << Shown(c["driver"]) << "\n";
    for (const auto& f : c["files"]) out << "    file      " << Shown(f) << "\n";
    out << "    size      " << c["size"][0] << " x " << c["size"][1] << ", "
        << c["bands"].size() << " band(s)\n";
    for (const auto& b : c["bands"]) {
      std::ostringstream line;
      line << "    band " << std::left << std::setw(4) << b["band"].get<int>() << " "
           << std::setw(9) << b["pixel_type_name"].get<std::string>() << " ("
           << std::right << std::setw(2) << b["pixel_type"].get<int>() << ")  GDAL "
           << std::left << std::setw(9) << b["gdal_type"].get<std::string>() << " "
           << std::setw(10) << b["color"].get<std::string>() << " "
           << (b["attribute"].is_null() ? std::string("(alpha: no attribute)")
                                        : AttributeNode(b["attribute"].get<std::string>()));
      if (b["nodata"].is_string()) line << "  nodata " << Shown(b["nodata"]);
      if (b["nodata"].is_number()) line << "  nodata " << Fixed(b["nodata"].get<double>());
      out << line.str() << "\n";
      PrintBandDetails(b, out);
    }
    const auto& g = c["grid"];
    out << "    grid      columns " << g["boundary"][0] << ".." << g["boundary"][2] << ", rows "
        << g["boundary"][1] << ".." << g["boundary"][3] << "\n";
    if (g["forward"].is_null()) {
      out << "    georef    none\n";
    } else {
      out << "    forward   " << Join(g["forward"]) << "\n";
      out << "    inverse   " << Join(g["inverse"]) << "\n";
      const auto& crs = g["crs"];
      out << "    crs       " << Shown(crs["name"]);
      if (!crs["epsg"].is_null()) out << " (EPSG " << crs["epsg"].get<int>() << ")";
      out << "\n              " << Shown(crs["code"]) << "\n";
      if (!crs["gdal_name"].is_null()) {
        out << "    gdal crs  " << Shown(crs["gdal_name"]) << "\n";
        if (!crs["wkt2"].is_null()) out << "    wkt2      " << Shown(crs["wkt2"]) << "\n";
      }
      const auto& vertical = crs["vertical"];
      if (!vertical.is_null()) {
        out << "    vertical  " << Shown(vertical["name"]);
        if (!vertical["epsg"].is_null()) out << " (EPSG " << vertical["epsg"].get<int>() << ")";
        out << "\n";
      }
    }
    const auto& gcps = c["gcps"];
    if (!gcps.is_null()) {
      out << "    gcps      " << gcps["count"].get<int>();
      if (!gcps["epsg"].is_null()) out << " (EPSG " << gcps["epsg"].get<int>() << ")";
      out << "\n";
      if (gcps["epsg"].is_null() && !gcps["wkt2"].is_null()) out << "    gcp crs   " << Shown(gcps["wkt2"]) << "\n";
    }
    if (c["rpc"].get<bool>()) out << "    rpc       yes\n";
    for (const auto& [domain, fields] : c["metadata"].items()) {
      if (domain == kDerivedSubdatasetsDomain) continue;  // as gdalinfo leaves it out
      out << "    metadata  " << Printable(domain) << "\n";
      if (fields.is_string()) {
        // A document (xml:XMP), shortened as a long value is.
        out << std::string(kMetadataItemColumn, ' ') << TextValue(fields.get<std::string>(), kMetadataItemColumn) << "\n";
      } else {
        PrintFields(fields, kMetadataItemColumn, out);
      }
    }
  }
  for (const auto& w : input["warnings"]) out << MessageLine("warning", w);
  if (!input["error"].is_null()) out << MessageLine("error", input["error"]);
  if (!input["detail"].is_null()) out << MessageLine("detail", input["detail"]);
}

std::string ErrorLine(const Described& described) {
  const ordered_json& input = described.json;
  // One line, whatever the texts hold: Printable shows their line breaks as escapes.
  std::string line = kErrorLinePrefix + Shown(input["input"]) + kErrorLineSeparator + Shown(input["error"]);
  std::string reasons;
  if (!described.reason.empty()) reasons = kSystemLabel + Printable(described.reason);
  if (!described.gdalDetail.empty()) {
    reasons += (reasons.empty() ? "" : kDetailSeparator) + std::string(kGdalLabel) + Printable(described.gdalDetail);
  }
  if (!reasons.empty()) line += " (" + reasons + ")";
  return line + "\n";
}

}  // namespace gdallibinfo

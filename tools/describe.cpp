#include "describe.h"

#include <cpl_error.h>
#include <fcntl.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <boost/shared_ptr.hpp>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>

#include "gdallib/gdallib.h"
#include "inputs.h"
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
// The text form shortens a metadata value longer than this (an ICC profile runs to kilobytes)
// and says how long it is; --json keeps every value whole.
constexpr std::size_t kMaxTextValue = 200;
const char* const kShortenedValueStart = " ... (";
const char* const kShortenedValueEnd = " bytes in all; --json gives it whole)";
// Where the text form's continuation lines of a multi-line value begin: under the value of a
// labelled line ("  warning   "), two columns in from a metadata item.
constexpr std::size_t kMessageColumn = 12;
constexpr std::size_t kMetadataValueColumn = 8;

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
// file then cost a fifth of a first open each. For the same reason the wrapper is opened before
// get_Attributes, whose own open of the coverage then finds it open.
ordered_json DescribeCoverage(const GridCoverageIdentifierGDAL& identifier,
                              const urilib::URI& coverage, const DescribeOptions& options,
                              const std::string& input, CoverageFiles& described,
                              std::vector<ordered_json>& items,
                              std::unique_ptr<GDALDatasetWrapper>& held) {
  ordered_json out;
  out["uri"] = N(coverage.toString());
  out["display_name"] = N(identifier.get_DisplayName(coverage));

  auto opened = std::make_unique<GDALDatasetWrapper>();
  opened->Open(coverage);
  held = std::move(opened);  // the previous coverage's wrapper goes now
  GDALDatasetWrapper& wrapper = *held;

  // Attribute URIs of the coverage's non-alpha bands, by band number.
  std::map<int, std::string> attributes;
  for (const urilib::URI& attribute : identifier.get_Attributes(coverage)) {
    const std::wstring node = attribute.getQueryItemValue(kAttributeNodeKey);
    const std::wstring prefix = kAttributeNodePrefix;
    if (node.compare(0, prefix.size(), prefix) == 0) {
      attributes[std::stoi(node.substr(prefix.size()))] = N(attribute.toString());
    }
  }

  out["driver"] = N(wrapper.GetDriverTitle());
  ordered_json files = ordered_json::array();
  for (const std::wstring& f : wrapper.GetFileList()) files.push_back(N(f));
  out["files"] = files;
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
    bands.push_back(entry);
  }
  out["bands"] = bands;
  out["grid"] = DescribeGrid(*grid);
  if (!out["grid"]["crs"].is_null()) AddGdalCrs(wrapper, out["grid"]["crs"]);

  ordered_json metadata = ordered_json::object();
  if (options.metadata) {
    for (const auto& [domain, object] : wrapper.GetMetadata()) {
      ordered_json fields = ordered_json::object();
      for (const auto& [key, value] : object->GetStringFields()) fields[N(key)] = N(value);
      metadata[N(domain)] = fields;
    }
  }
  out["metadata"] = metadata;
  if (options.stac) {
    StacRequest request{&input, options.ignoreGeoreferencing, &options.stacCollection};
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

// Text that is not UTF-8 (a Latin-1 file name) is written to JSON with each byte that is not
// part of a valid UTF-8 sequence as the escape \udcXX: the code unit U+DC00 + byte that stands
// for the byte in the host's wide text (txt::widen), read by JSON parsers as a lone surrogate
// (Python's os.fsencode(json.loads(...)) gives the bytes back). nlohmann::json writes only valid
// UTF-8, so such a byte passes through it as kMarker and two hex digits (a kMarker of the text
// itself is doubled), and the written text has the marker turned into the escape.
constexpr wchar_t kMarkerChar = 0xFFFF;  // a noncharacter: no name or metadata text holds it
const char* const kMarker = "\xEF\xBF\xBF";  // its UTF-8 form, as nlohmann::json writes it
const char* const kByteEscape = "\\udc";
constexpr std::uint32_t kEscapeFirst = 0xDC80;  // the host's escapes of the bytes 0x80 to 0xFF
constexpr std::uint32_t kEscapeLast = 0xDCFF;

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` with its bytes that are not UTF-8 marked (see above); false when it has none and no
// marker either, and `out` is left alone.
bool Marked(const std::string& text, std::string& out) {
  if (IsAscii(text)) return false;
  static const wchar_t kHex[] = L"0123456789abcdef";
  const std::wstring wide = txt::widen(text);
  std::wstring marked;
  bool changed = false;
  for (wchar_t c : wide) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v >= kEscapeFirst && v <= kEscapeLast) {
      marked += kMarkerChar;
      marked += kHex[(v >> 4) & 0xF];
      marked += kHex[v & 0xF];
      changed = true;
    } else if (c == kMarkerChar) {
      marked += kMarkerChar;
      marked += kMarkerChar;
      changed = true;
    } else {
      marked += c;
    }
  }
  if (changed) out = txt::narrow(marked);
  return changed;
}

// Whether any string or key of `value` needs marking.
bool NeedsMarks(const ordered_json& value) {
  std::string unused;
  if (value.is_string()) return Marked(value.get_ref<const std::string&>(), unused);
  if (value.is_array()) return std::any_of(value.begin(), value.end(), NeedsMarks);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (Marked(key, unused) || NeedsMarks(member)) return true;
    }
  }
  return false;
}

// `value` with each of its strings and keys as `change` gives it.
template <typename Change>
ordered_json WithTexts(const ordered_json& value, const Change& change) {
  if (value.is_string()) return change(value.get_ref<const std::string&>());
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& element : value) out.push_back(WithTexts(element, change));
    return out;
  }
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [key, member] : value.items()) out[change(key)] = WithTexts(member, change);
    return out;
  }
  return value;
}

ordered_json WithMarks(const ordered_json& value) {
  return WithTexts(value, [](const std::string& text) {
    std::string marked;
    return Marked(text, marked) ? marked : text;
  });
}

// `text` with each marker and its two hex digits as `write` puts them, a doubled marker as one.
template <typename Write>
std::string WithoutMarkers(const std::string& text, const Write& write) {
  const std::size_t markerSize = std::strlen(kMarker);
  std::size_t at = text.find(kMarker);
  if (at == std::string::npos) return text;
  std::string out;
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    if (text.compare(at + markerSize, markerSize, kMarker) == 0) {
      out += kMarker;
      from = at + 2 * markerSize;
    } else {
      write(out, text.substr(at + markerSize, 2));
      from = at + markerSize + 2;
    }
    at = text.find(kMarker, from);
  }
  out.append(text, from, std::string::npos);
  return out;
}

// The written JSON text with each marker turned into its escape, a doubled one into itself.
std::string Unmarked(const std::string& text) {
  return WithoutMarkers(text, [](std::string& out, const std::string& hex) { out += kByteEscape + hex; });
}

// The JSON text with each escape \udcXX of a byte turned into the marker and its two hex digits,
// and each marker of the text itself doubled: what nlohmann::json parses (it takes no lone
// surrogate), with the strings that BytesOf gives back as they were before JsonText.
std::string Remarked(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool afterHigh = false;  // the last escape was a high surrogate: a low one is its pair
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, std::strlen(kMarker), kMarker) == 0) {
      out += kMarker;
      out += kMarker;
      i += std::strlen(kMarker) - 1;
      afterHigh = false;
      continue;
    }
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      afterHigh = false;
      continue;
    }
    std::uint32_t v = 0;
    const bool unit = text[i + 1] == 'u' && i + 6 <= text.size() &&
                      std::all_of(text.begin() + static_cast<long>(i) + 2, text.begin() + static_cast<long>(i) + 6,
                                  [](unsigned char c) { return std::isxdigit(c); });
    if (unit) v = static_cast<std::uint32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
    if (unit && !afterHigh && v >= kEscapeFirst && v <= kEscapeLast) {
      static const char kHex[] = "0123456789abcdef";
      out += kMarker;
      out += kHex[(v >> 4) & 0xF];
      out += kHex[v & 0xF];
      i += 5;
      afterHigh = false;
      continue;
    }
    afterHigh = unit && v >= 0xD800 && v <= 0xDBFF;
    out.append(text, i, unit ? 6 : 2);  // an escape kept as it is
    i += unit ? 5 : 1;
  }
  return out;
}

// A string parsed from Remarked text, its markers turned back into the bytes they stand for.
std::string BytesOf(const std::string& text) {
  return WithoutMarkers(text, [](std::string& out, const std::string& hex) {
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
  });
}

// `text` for the text form, its continuation lines (after "\n", "\r\n" or "\r") beginning at
// `column`, so that a multi-line value stays inside its block; line breaks at its end go.
std::string Continued(const std::string& text, std::size_t column) {
  std::string out;
  const std::string indent = "\n" + std::string(column, ' ');
  std::size_t end = text.find_last_not_of("\r\n");
  end = end == std::string::npos ? 0 : end + 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
      out += indent;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A metadata value for the text form: past kMaxTextValue bytes, shortened (never inside a UTF-8
// sequence) with its length.
std::string TextValue(const std::string& value) {
  if (value.size() <= kMaxTextValue) return Continued(value, kMetadataValueColumn);
  std::size_t cut = kMaxTextValue;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return Continued(value.substr(0, cut), kMetadataValueColumn) + kShortenedValueStart +
         std::to_string(value.size()) + kShortenedValueEnd;
}

// A message line of the text form: "  LABEL     TEXT".
std::string MessageLine(const char* label, const ordered_json& text) {
  std::string line = "  " + std::string(label);
  line.resize(kMessageColumn, ' ');
  return line + Continued(text.get<std::string>(), kMessageColumn) + "\n";
}

// The node name of an attribute URI (":Layer_1"): the text form leaves the long URI to --json.
std::string AttributeNode(const std::string& attribute) {
  return "attribute " + N(urilib::URI(txt::widen(attribute)).getQueryItemValue(kAttributeNodeKey));
}

// The system's reason that the local file of a failed input cannot be read ("No such file or
// directory" for a missing file, a link to nothing or a missing folder on the way, "Permission
// denied"), or "" when it can be read or is no local file. GDAL says nothing of its own there:
// its drivers only find that no one of them opens the name. Only regular files are opened (a
// named pipe or a device could block or change on an open).
std::string SystemReason(const std::vector<urilib::URI>& datasets) {
  for (const urilib::URI& dataset : datasets) {
    if (dataset.getScheme() != L"file") continue;
    const std::string path = txt::narrow(dataset.getFilePath());
    if (path.empty() || path.compare(0, 4, "/vsi") == 0) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::generic_category().message(errno);
    if (!S_ISREG(st.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::generic_category().message(errno);
    ::close(fd);
  }
  return std::string();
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
    for (const urilib::URI& c : identifier.get_Coverages(uri)) {
      CoverageFiles files;
      out["coverages"].push_back(
          DescribeCoverage(identifier, c, options, input, files, result.items, held));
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
    std::string detail = SystemReason(datasets);
    const std::string gdal = capture.Detail();
    if (!gdal.empty() && gdal != detail) detail += (detail.empty() ? "" : kDetailSeparator) + gdal;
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

Described FailedInput(const std::string& input, const std::string& error,
                      const std::string& detail) {
  Described result;
  result.json = InputObject(input);
  result.error = error;
  result.json["error"] = error;
  if (!detail.empty()) result.json["detail"] = detail;
  return result;
}

void PrintText(const ordered_json& input, std::ostream& out) {
  out << input["input"].get<std::string>() << "\n";
  for (const auto& d : input["datasets"]) out << "  dataset   " << d.get<std::string>() << "\n";
  for (const auto& c : input["coverages"]) {
    out << "  coverage  " << c["display_name"].get<std::string>() << "\n";
    out << "    uri       " << c["uri"].get<std::string>() << "\n";
    out << "    driver    " << c["driver"].get<std::string>() << "\n";
    for (const auto& f : c["files"]) out << "    file      " << f.get<std::string>() << "\n";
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
      if (b["nodata"].is_string()) line << "  nodata " << b["nodata"].get<std::string>();
      if (b["nodata"].is_number()) line << "  nodata " << Fixed(b["nodata"].get<double>());
      out << line.str() << "\n";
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
      out << "    crs       " << crs["name"].get<std::string>();
      if (!crs["epsg"].is_null()) out << " (EPSG " << crs["epsg"].get<int>() << ")";
      out << "\n              " << crs["code"].get<std::string>() << "\n";
      if (!crs["gdal_name"].is_null()) {
        out << "    gdal crs  " << crs["gdal_name"].get<std::string>() << "\n";
        if (!crs["wkt2"].is_null()) out << "    wkt2      " << crs["wkt2"].get<std::string>() << "\n";
      }
    }
    for (const auto& [domain, fields] : c["metadata"].items()) {
      out << "    metadata  " << domain << "\n";
      for (const auto& [key, value] : fields.items())
        out << "      " << key << "=" << TextValue(value.get<std::string>()) << "\n";
    }
  }
  for (const auto& w : input["warnings"]) out << MessageLine("warning", w);
  if (!input["error"].is_null()) out << MessageLine("error", input["error"]);
  if (!input["detail"].is_null()) out << MessageLine("detail", input["detail"]);
}

std::string ErrorLine(const ordered_json& input) {
  std::string line =
      "gdallib-info: " + input["input"].get<std::string>() + ": " + input["error"].get<std::string>();
  if (!input["detail"].is_null()) line += " (GDAL: " + input["detail"].get<std::string>() + ")";
  return line + "\n";
}

std::string JsonText(const ordered_json& value, int indent) {
  // Every text is valid UTF-8 once marked; the handler only keeps a fault from being fatal.
  const auto handler = ordered_json::error_handler_t::replace;
  if (!NeedsMarks(value)) return value.dump(indent, ' ', false, handler) + "\n";
  return Unmarked(WithMarks(value).dump(indent, ' ', false, handler)) + "\n";
}

std::string JsonLine(const ordered_json& input) { return JsonText(input, -1); }

ordered_json ParseJsonText(const std::string& text) {
  if (text.find(kByteEscape) == std::string::npos && text.find(kMarker) == std::string::npos) {
    return ordered_json::parse(text, nullptr, false);
  }
  const ordered_json value = ordered_json::parse(Remarked(text), nullptr, false);
  return value.is_discarded() ? value : WithTexts(value, BytesOf);
}

}  // namespace gdallibinfo

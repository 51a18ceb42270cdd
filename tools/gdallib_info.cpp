// gdallib-info: describes rasters through gdallib, the way a host sees them.
//
//   gdallib-info [options] [PATH-or-URI ...]
//
// With no input it describes the bundled sample under $MORVANE_HOME/share/gdallib/sample.
// Exit status: 0 when every input was described, 1 when any failed, 2 for a usage error.
#include <gdal.h>

#include <array>
#include <boost/shared_ptr.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gdallib/gdallib.h"

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;
using nlohmann::ordered_json;

const char* const kVersion = "gdallib-info " GDALLIB_VERSION_STRING;
const char* const kUsage =
    "usage: gdallib-info [options] [PATH-or-URI ...]\n"
    "\n"
    "Describes each input through gdallib: its datasets, its coverages, and for each coverage\n"
    "the driver, files, size, bands, grid boundary with transform and CRS, and metadata.\n"
    "Inputs: plain paths, file: URIs, s3://bucket/key[?public=true], gdallib identifier URIs\n"
    "(tag:gdallib.korlin.org,2019:GDALIdentifier?id=...) and .uri proxy files.\n"
    "With no input it describes the bundled sample.\n"
    "\n"
    "options:\n"
    "  --json                   one JSON document instead of text\n"
    "  --ignore-georeferencing  grids without transform and CRS\n"
    "  --no-metadata            leave out the metadata domains\n"
    "  --help                   show this text\n"
    "  --version                show the version\n"
    "\n"
    "exit status: 0 every input described, 1 an input failed, 2 usage error\n";
const char* const kSampleFolder = "$MORVANE_HOME/share/gdallib/sample";
const char* const kSampleFiles[] = {"sample.tif", "sample.nc"};
const char* const kAttributeNodePrefix = ":Layer_";

struct Options {
  bool json = false;
  bool ignoreGeoreferencing = false;
  bool metadata = true;
  std::vector<std::string> inputs;
};

std::string N(const std::wstring& text) { return txt::narrow(text); }

// A text that starts with a scheme of two or more characters and a colon is a URI; anything
// else, "C:\data\a.tif" included, is a path.
bool LooksLikeUri(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

urilib::URI InputToUri(const std::string& input) {
  if (LooksLikeUri(input)) return urilib::URI(txt::widen(input));
  std::filesystem::path path(input);
  if (path.is_relative()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.lexically_normal();
  }
  return urilib::URI::fromFile(txt::widen(path.string()));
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

ordered_json DescribeCoverage(const GridCoverageIdentifierGDAL& identifier,
                              const urilib::URI& coverage, const Options& options) {
  ordered_json out;
  out["uri"] = N(coverage.toString());
  out["display_name"] = N(identifier.get_DisplayName(coverage));

  // Attribute URIs of the coverage's non-alpha bands, by band number.
  std::map<int, std::string> attributes;
  for (const urilib::URI& attribute : identifier.get_Attributes(coverage)) {
    std::wstring node = attribute.getQueryItemValue(L"node");
    std::wstring prefix = txt::widen(std::string(kAttributeNodePrefix));
    if (node.compare(0, prefix.size(), prefix) == 0) {
      attributes[std::stoi(node.substr(prefix.size()))] = N(attribute.toString());
    }
  }

  GDALDatasetWrapper wrapper;
  wrapper.Open(coverage);
  out["driver"] = N(wrapper.GetDriverTitle());
  ordered_json files = ordered_json::array();
  for (const std::wstring& f : wrapper.GetFileList()) files.push_back(N(f));
  out["files"] = files;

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
    bands.push_back(entry);
  }
  out["bands"] = bands;
  out["grid"] = DescribeGrid(*grid);

  ordered_json metadata = ordered_json::object();
  if (options.metadata) {
    for (const auto& [domain, object] : wrapper.GetMetadata()) {
      ordered_json fields = ordered_json::object();
      for (const auto& [key, value] : object->GetStringFields()) fields[N(key)] = N(value);
      metadata[N(domain)] = fields;
    }
  }
  out["metadata"] = metadata;
  return out;
}

ordered_json DescribeInput(const std::string& input, const Options& options, std::string& error) {
  ordered_json out;
  out["input"] = input;
  out["error"] = nullptr;
  out["datasets"] = ordered_json::array();
  out["coverages"] = ordered_json::array();
  try {
    GridCoverageIdentifierGDAL identifier;
    urilib::URI uri = InputToUri(input);
    for (const urilib::URI& d : identifier.get_Datasets(uri)) out["datasets"].push_back(N(d.toString()));
    for (const urilib::URI& c : identifier.get_Coverages(uri))
      out["coverages"].push_back(DescribeCoverage(identifier, c, options));
  } catch (const KorlinLog::Exception& e) {
    error = e.get_What();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    out["error"] = error;
    out["coverages"] = ordered_json::array();
  }
  return out;
}

std::string Fixed(double v) {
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

// The node name of an attribute URI (":Layer_1"): the text form leaves the long URI to --json.
std::string AttributeNode(const std::string& attribute) {
  return "attribute " + N(urilib::URI(txt::widen(attribute)).getQueryItemValue(L"node"));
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
    }
    for (const auto& [domain, fields] : c["metadata"].items()) {
      out << "    metadata  " << domain << "\n";
      for (const auto& [key, value] : fields.items())
        out << "      " << key << "=" << value.get<std::string>() << "\n";
    }
  }
  if (!input["error"].is_null()) out << "  error     " << input["error"].get<std::string>() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        endOfOptions = true;
      } else if (arg == "--json") {
        options.json = true;
      } else if (arg == "--ignore-georeferencing") {
        options.ignoreGeoreferencing = true;
      } else if (arg == "--no-metadata") {
        options.metadata = false;
      } else if (arg == "--help" || arg == "-h") {
        std::cout << kUsage;
        return 0;
      } else if (arg == "--version") {
        std::cout << kVersion << " (GDAL " << GDALVersionInfo("RELEASE_NAME") << ")\n";
        return 0;
      } else {
        std::cerr << "gdallib-info: unknown option '" << arg << "'\n\n" << kUsage;
        return 2;
      }
    } else {
      options.inputs.push_back(arg);
    }
  }
  if (options.inputs.empty()) {
    std::string folder = txt::narrow(str_PathExpand(txt::widen(std::string(kSampleFolder))));
    for (const char* name : kSampleFiles) options.inputs.push_back(folder + "/" + name);
  }

  ordered_json document;
  document["inputs"] = ordered_json::array();
  bool failed = false;
  for (const std::string& input : options.inputs) {
    std::string error;
    ordered_json described = DescribeInput(input, options, error);
    if (!error.empty()) {
      failed = true;
      std::cerr << "gdallib-info: " << input << ": " << error << "\n";
    }
    if (!options.json) {
      PrintText(described, std::cout);
      std::cout << "\n";
    }
    document["inputs"].push_back(described);
  }
  if (options.json) std::cout << document.dump(2) << "\n";
  return failed ? 1 : 0;
}

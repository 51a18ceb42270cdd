// A minimal host: describes each input the way a host sees it through gdallib. With no input
// it describes the bundled sample of the home ($MORVANE_HOME, or the home of the installed
// library when that is unset).
// Usage: describe [PATH-or-URI ...]
// The guide docs/hosting.md quotes the parts between the snippet markers.
#include <gdallib/gdallib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using korlin::gdallib::GDALDatasetWrapper;
using korlin::gdallib::GridCoverageIdentifierGDAL;

// [snippet input]
// A host names what it reads by URI: a plain path becomes a file URI; text with a scheme
// (s3://bucket/key, an identifier URI printed earlier, file:///...) is parsed as it is.
urilib::URI InputURI(const std::string& text) {
  if (text.find("://") != std::string::npos || text.rfind("tag:", 0) == 0) {
    return urilib::URI(txt::widen(text));
  }
  return urilib::URI::fromFile(txt::widen(text));
}
// [end snippet]

// [snippet messages]
// GDAL's messages on this thread, collected instead of printed: without a handler of the host's
// own, GDAL writes each failure to stderr as an "ERROR 1: ..." line. The handler is pushed on
// this thread's stack of handlers (CPLPushErrorHandlerEx) and popped again when the object goes.
class GdalMessages {
 public:
  GdalMessages() { CPLPushErrorHandlerEx(Collect, this); }
  ~GdalMessages() { CPLPopErrorHandler(); }
  GdalMessages(const GdalMessages&) = delete;
  GdalMessages& operator=(const GdalMessages&) = delete;
  std::string Take() { return std::move(text_); }  // what was collected, joined by "; "

 private:
  static void CPL_STDCALL Collect(CPLErr kind, CPLErrorNum, const char* message) {
    auto* self = static_cast<GdalMessages*>(CPLGetErrorHandlerUserData());
    if (kind < CE_Failure || message == nullptr) return;  // warnings and debug: not kept here
    self->text_ += (self->text_.empty() ? "" : "; ") + std::string(message);
  }
  std::string text_;
};
// [end snippet]

// [snippet classify]
// Why GDAL opened no raster at `path` (a local file or a GDAL virtual path): the library's
// message, "Given uri could not be opened in GDAL.", is the same for all three cases.
std::string WhyNotOpened(const std::string& path, const std::string& gdalMessages) {
  errno = 0;
  VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
  if (file == nullptr) {  // missing, no access, a link to nothing, a network failure
    return std::string("unreadable: ") + (errno != 0 ? std::strerror(errno) : gdalMessages);
  }
  VSIFCloseL(file);
  if (GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr) == nullptr) {
    return "not a raster";  // readable, and no raster driver recognises it
  }
  return "broken: " + gdalMessages;  // a raster driver takes it but cannot open it
}
// [end snippet]

void DescribeCoverage(const GridCoverageIdentifierGDAL& identifier, const urilib::URI& coverage) {
  // [snippet open]
  std::printf("  coverage %s\n", txt::narrow(identifier.get_DisplayName(coverage)).c_str());
  GDALDatasetWrapper wrapper;  // one wrapper per coverage, used by one thread at a time
  wrapper.Open(coverage);      // raises ErrorException when GDAL cannot open it
  std::printf("    driver  %s\n", txt::narrow(wrapper.GetDriverTitle()).c_str());
  for (const std::wstring& file : wrapper.GetFileList()) {
    std::printf("    file    %s\n", txt::narrow(file).c_str());
  }
  // [end snippet]

  // [snippet bands]
  const int bands = wrapper.GetRasterCount();
  for (int band = 1; band <= bands; ++band) {
    const PixelType type = wrapper.GetPixelType(band);  // PT_UNKNOWN for complex GDAL types
    std::printf("    band %d  %s\n", band, raster_PixelTypeName(type));
  }
  // [end snippet]

  // [snippet grid]
  boost::shared_ptr<korlin::raster::GridBoundary> grid = wrapper.GetGridBoundary(false);
  std::printf("    grid    columns %ld..%ld, rows %ld..%ld\n", grid->get_FirstColumn(),
              grid->get_LastColumn(), grid->get_FirstRow(), grid->get_LastRow());
  const korlin::raster::GridCRS& gridCRS = *grid->get_GridCRS();
  const std::array<double, 6> toGrid = gridCRS.get_MapToGrid().get_Coefficients();
  std::printf("    map to grid  col = %g*x + %g*y + %g, row = %g*x + %g*y + %g\n", toGrid[0],
              toGrid[1], toGrid[2], toGrid[3], toGrid[4], toGrid[5]);
  if (const auto& crs = gridCRS.get_CRS()) {  // null without a geotransform
    std::printf("    crs     %s (%s)\n", txt::narrow(crs->getCode()).c_str(),
                txt::narrow(crs->getName()).c_str());
  }
  // [end snippet]

  // [snippet metadata]
  for (const auto& domain : wrapper.GetMetadata()) {  // domain name -> host MIF object
    std::printf("    metadata %s\n", txt::narrow(domain.first).c_str());
    for (const auto& item : domain.second->GetStringFields()) {
      std::printf("      %s=%s\n", txt::narrow(item.first).c_str(),
                  txt::narrow(item.second).c_str());
    }
  }
  // [end snippet]
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs(argv + 1, argv + argc);
  if (inputs.empty()) {
    // [snippet sample]
    // "$MORVANE_HOME" expands to the home of the running library when it is not set.
    const std::wstring sample = str_PathExpand(L"$MORVANE_HOME/share/gdallib/sample");
    inputs = {txt::narrow(sample) + "/sample.tif", txt::narrow(sample) + "/sample.nc"};
    // [end snippet]
  }
  std::printf("gdallib %s\n", GDALLIB_VERSION_STRING);

  int failed = 0;
  // [snippet find]
  korlin::gdallib::Environment::Initialize();  // once per process; later calls return at once
  GridCoverageIdentifierGDAL identifier;        // stateless: share it between threads freely
  GdalMessages messages;                        // GDAL's messages of this thread
  for (const std::string& input : inputs) {
    messages.Take();   // forget those of the input before
    std::string path;  // the input's local file, when it names one
    try {
      const urilib::URI uri = InputURI(input);
      if (uri.getScheme() == L"file") path = txt::narrow(uri.getFilePath());
      for (const urilib::URI& dataset : identifier.get_Datasets(uri)) {
        std::printf("dataset %s\n", txt::narrow(dataset.toString()).c_str());
      }
      for (const urilib::URI& coverage : identifier.get_Coverages(uri)) {  // GDAL's order
        DescribeCoverage(identifier, coverage);
      }
    } catch (const ErrorException& e) {
      // get_What() is the library's message, ToString() adds the function, file and line.
      std::string line = "describe: " + input + ": " + e.get_What();
      if (!path.empty() && e.get_What() == korlin::gdallib::kNotOpenedInGDALMessage) {
        line += " (" + WhyNotOpened(path, messages.Take()) + ")";
      }
      std::fprintf(stderr, "%s\n", line.c_str());
      ++failed;
    }
  }
  // [end snippet]
  return failed == 0 ? 0 : 1;
}

// Proxy file bytes: URIProxyFiles::GetURIFromProxyFile on a file holding the input, and input
// resolution of the file URI that names it (which follows the proxy once). A proxy file that
// cannot be read as a URI raises ErrorException: an expected outcome.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "gdallib/internal/identifieruri.h"
#include "host/error.h"
#include "host/raster.h"
#include "host/uri.h"

namespace {

const fuzzsupport::ScratchFile& Scratch() {
  static const fuzzsupport::ScratchFile file(fuzzsupport::ScratchPath(".uri"));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = Scratch().path();
  fuzzsupport::WriteBytes(path, data, size);
  const std::wstring widePath = txt::widen(path);

  bool stored = false;
  urilib::URI uri;
  try {
    uri = URIProxyFiles::GetURIFromProxyFile(widePath);
    stored = true;
  } catch (const ErrorException&) {
  }
  if (stored) {
    // What the proxy holds is a URI: its text forms parse back to it.
    FUZZ_CHECK(!uri.getScheme().empty());
    FUZZ_CHECK(urilib::URI(uri.toEncodedString()) == uri);
  }

  try {
    const korlin::gdallib::GDALIdentification id =
        korlin::gdallib::ResolveInput(urilib::URI::fromFile(widePath));
    // Resolution reads the proxy exactly as GetURIFromProxyFile does.
    FUZZ_CHECK(stored);
    // An identifier holding a NUL is refused: empty.
    if (uri.getScheme() == L"s3" && !id.identifier.empty()) {
      FUZZ_CHECK(id.identifier.compare(0, 7, L"/vsis3/") == 0);
    }
  } catch (const ErrorException&) {
    FUZZ_CHECK(!stored);
  }
  return 0;
}

// URI text: parsing, the text forms, the identifier test, input resolution and the identifier
// operations of GridCoverageIdentifierGDAL. Host errors (ErrorException) are expected outcomes;
// anything else that escapes, and every broken invariant below, is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "gdallib/gridcoverageidentifiergdal.h"
#include "gdallib/internal/identifieruri.h"
#include "host/error.h"
#include "host/uri.h"

namespace {

using korlin::gdallib::GridCoverageIdentifierGDAL;
namespace gl = korlin::gdallib;

// Whether every character is a Unicode scalar value (what UTF-8 can carry).
bool AllScalarValues(const std::wstring& text) {
  for (wchar_t c : text) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  }
  return true;
}

std::unique_ptr<urilib::URI> TryParse(const std::wstring& text) {
  try {
    return std::make_unique<urilib::URI>(text);
  } catch (const ErrorException&) {
    return nullptr;
  }
}

// The operations of a URI that parsed.
void ExerciseParsed(const urilib::URI& uri) {
  const std::wstring scheme = uri.getScheme();
  FUZZ_CHECK(!scheme.empty());
  uri.getAuthority();
  uri.getSpecificItemNonQueryPart();
  uri.getHost();
  uri.getPath();
  const auto items = uri.getQueryItems();
  for (const auto& item : items) {
    FUZZ_CHECK(uri.hasQueryItem(item.first));
    uri.getAllQueryItemValues(item.first);
  }
  try {
    uri.getFilePath();
  } catch (const ErrorException&) {
  }

  // Both text forms parse back to an equal URI.
  const std::wstring encoded = uri.toEncodedString();
  for (wchar_t c : encoded) FUZZ_CHECK(c > 0 && c < 0x80);
  auto fromEncoded = TryParse(encoded);
  FUZZ_CHECK(fromEncoded && *fromEncoded == uri);
  auto fromIri = TryParse(uri.toString());
  FUZZ_CHECK(fromIri && *fromIri == uri);

  // The identifier test and the operations built on the same three tests.
  const bool isIdentifier = gl::IsIdentifierURI(uri);
  const gl::GDALIdentification id = gl::ExtractIdentification(uri);
  if (!isIdentifier) FUZZ_CHECK(id.identifier.empty() && id.configItems.empty());

  const GridCoverageIdentifierGDAL gci;
  try {
    // The display name is the "id" value unchanged; the identifier test refuses one with a NUL.
    const std::wstring name = gci.get_DisplayName(uri);
    FUZZ_CHECK(isIdentifier);
    FUZZ_CHECK(name == id.identifier || (id.identifier.empty() && name.find(L'\0') != std::wstring::npos));
  } catch (const ErrorException&) {
    FUZZ_CHECK(!isIdentifier);
  }
  try {
    gci.get_SubDatasetParts(uri);
    FUZZ_CHECK(isIdentifier);
  } catch (const ErrorException&) {
    FUZZ_CHECK(!isIdentifier);
  }
  try {
    const std::vector<urilib::URI> datasets = gci.get_Datasets(uri);
    if (scheme == L"file" || scheme == L"s3") FUZZ_CHECK(datasets.size() == 1 && datasets[0] == uri);
    if (scheme == L"tag") FUZZ_CHECK(datasets.size() == (isIdentifier ? 1u : 0u));
  } catch (const ErrorException&) {
    // "Unrecognized scheme.", or a path that cannot be written as a file URI.
  }
  try {
    const gl::GDALIdentification resolved = gl::ResolveInput(uri);
    if (scheme == L"tag") {
      FUZZ_CHECK(resolved.identifier == id.identifier && resolved.configItems == id.configItems);
    }
    if (scheme == L"s3" && !resolved.identifier.empty()) {
      FUZZ_CHECK(resolved.identifier.compare(0, 7, L"/vsis3/") == 0);
    }
    FUZZ_CHECK(resolved.identifier.find(L'\0') == std::wstring::npos);
    if (scheme != L"file" && scheme != L"tag" && scheme != L"s3") {
      FUZZ_CHECK(resolved.identifier.empty() && resolved.configItems.empty());
    }
  } catch (const ErrorException&) {
    // An unreadable proxy file.
  }
}

// Building an identifier URI from the text (first line: the GDAL identifier; the other lines:
// configuration items) and reading it back, directly and through both text forms.
void ExerciseBuilt(const std::wstring& text) {
  std::vector<std::wstring> lines = fuzzsupport::SplitAt(text, L'\n');
  const std::wstring identifier = lines.front();
  const std::vector<std::wstring> items(lines.begin() + 1, lines.end());
  const urilib::URI built = gl::BuildIdentifierURI(identifier, items);
  FUZZ_CHECK(gl::IsIdentifierURI(built));
  if (AllScalarValues(text)) {
    // An identifier with a NUL is refused by the identifier test; the URI still carries it.
    const bool refused = identifier.find(L'\0') != std::wstring::npos;
    const gl::GDALIdentification back = gl::ExtractIdentification(built);
    FUZZ_CHECK(back.identifier == (refused ? std::wstring() : identifier));
    FUZZ_CHECK(back.configItems == (refused ? std::vector<std::wstring>() : items));
    for (const std::wstring& form : {built.toString(), built.toEncodedString()}) {
      auto reparsed = TryParse(form);
      FUZZ_CHECK(reparsed && *reparsed == built);
      FUZZ_CHECK(reparsed->getQueryItemValue(L"id") == identifier);
      FUZZ_CHECK(reparsed->getAllQueryItemValues(L"config") == items);
    }
  }
  ExerciseParsed(built);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = fuzzsupport::WideFromBytes(data, size);
  if (auto uri = TryParse(text)) ExerciseParsed(*uri);
  ExerciseBuilt(text);
  return 0;
}

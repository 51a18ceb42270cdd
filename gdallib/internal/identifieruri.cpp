/*
 * Turns an input URI into the name GDAL opens plus configuration items, and builds the tag URI
 * that carries both. ResolveInput swaps a proxy file for its stored URI, then ClassifyResolved
 * picks the identifier by scheme. BuildIdentifierURI writes the same literals that
 * ExtractIdentification reads, so changing one affects URIs already stored. An empty identifier is
 * the only sign of refusal, so callers must test for it.
 */
#include "gdallib/internal/identifieruri.h"

#include "gdallib/internal/text.h"
#include "host/common.h"
#include "host/raster.h"

namespace korlin {
namespace gdallib {

const wchar_t* const TagAuthority = L"gdallib.korlin.org";
const wchar_t* const kTagScheme = L"tag";
const wchar_t* const kIdentifierSpecific = L"GDALIdentifier";
const wchar_t* const kIdentifierDate = L",2019";
const wchar_t* const kIdKey = L"id";
const wchar_t* const kConfigKey = L"config";

const wchar_t* const kFileScheme = L"file";
const wchar_t* const kS3Scheme = L"s3";

namespace {

const wchar_t* const kProxyExtension = L".uri";
const wchar_t* const kPublicKey = L"public";
const wchar_t* const kPublicTrue = L"true";
const wchar_t* const kVsiS3Prefix = L"/vsis3/";
const wchar_t* const kNoSignRequestItem = L"AWS_NO_SIGN_REQUEST=YES";

// GDAL takes identifiers as C text, so a NUL would end them early: an identifier "a.tif<NUL>x"
// would open a.tif. Such text is never handed to GDAL.
bool HoldsNul(const std::wstring& text) { return text.find(L'\0') != std::wstring::npos; }

bool HasProxyExtension(const std::wstring& path) {
  TextU ext = TextU::Adopt(fnp_FileNameGetExtPart(path.c_str()));
  return EqualsNoCase(ext.c_str(), kProxyExtension);
}

GDALIdentification ClassifyResolved(const urilib::URI& uri) {
  GDALIdentification result;
  const std::wstring scheme = uri.getScheme();
  if (scheme == kFileScheme) {
    // A plain file path is expanded again here because ResolveInput passes on the URI, not its
    // expanded path; a path stored in a proxy file is expanded only here.
    result.identifier = str_PathExpand(uri.getFilePath());
  } else if (scheme == kTagScheme) {
    result = ExtractIdentification(uri);
  } else if (scheme == kS3Scheme) {
    // The value must match exactly: public=TRUE adds no item.
    if (uri.hasQueryItem(kPublicKey) && uri.getQueryItemValue(kPublicKey) == kPublicTrue) {
      result.configItems.push_back(kNoSignRequestItem);
    }
    result.identifier = std::wstring(kVsiS3Prefix) + uri.getHost() + uri.getPath();
  }
  // Checked after every branch; the configuration items are dropped along with the identifier.
  if (HoldsNul(result.identifier)) return GDALIdentification();
  return result;
}

}  // namespace

bool IsIdentifierURI(const urilib::URI& uri) {
  return uri.getScheme() == kTagScheme && uri.getAuthority() == TagAuthority &&
         uri.getSpecificItemNonQueryPart() == kIdentifierSpecific;
}

GDALIdentification ExtractIdentification(const urilib::URI& uri) {
  GDALIdentification result;
  if (!IsIdentifierURI(uri)) return result;
  result.identifier = uri.getQueryItemValue(kIdKey);
  if (HoldsNul(result.identifier)) return GDALIdentification();
  result.configItems = uri.getAllQueryItemValues(kConfigKey);
  return result;
}

urilib::URI BuildIdentifierURI(const std::wstring& identifier,
                               const std::vector<std::wstring>& configItems) {
  urilib::URI uri =
      urilib::URI::fromTagParts(std::wstring(TagAuthority) + kIdentifierDate, kIdentifierSpecific);
  uri.addQueryItem(kIdKey, identifier);
  for (const std::wstring& item : configItems) uri.addQueryItem(kConfigKey, item);
  return uri;
}

GDALIdentification ResolveInput(const urilib::URI& input) {
  urilib::URI working(input);
  // A proxy file is followed once: a stored URI that names another proxy file is taken as a
  // plain file.
  if (working.getScheme() == kFileScheme) {
    const std::wstring path = str_PathExpand(working.getFilePath());
    // Must precede the extension test, which reads the path as C text and would take "a.uri<NUL>x"
    // for a proxy file.
    if (HoldsNul(path)) return GDALIdentification();
    if (HasProxyExtension(path)) working = URIProxyFiles::GetURIFromProxyFile(path);
  }
  return ClassifyResolved(working);
}

std::vector<std::wstring> SplitAtEquals(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::wstring::size_type start = 0;
  for (;;) {
    const std::wstring::size_type pos = text.find(L'=', start);
    if (pos == std::wstring::npos) {
      // The rest is added even when empty, so "a=" gives {"a",""} and empty text gives one empty
      // part.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string GDALIdentifierToUTF8(const std::wstring& identifier) {
  return txt::DefaultWideToUTF8(txt::widen(identifier));
}

}  // namespace gdallib
}  // namespace korlin

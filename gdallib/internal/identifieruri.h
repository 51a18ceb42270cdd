#pragma once
// Identifier URIs: the tag URIs that name a coverage by its GDAL identifier and the GDAL
// configuration items in force while it is opened; the resolution of the other input URIs
// (file, ".uri" proxy file, S3) into a GDAL identifier and configuration items. Which items are
// applied is configitems.h's rule, which identifiers are opened identifierchecks.h's.
//
// An identifier URI reads tag:<TagAuthority>,2019:GDALIdentifier?id=NAME&config=ITEM&...
// The members here are the library's own rules, not exported from the shared library; the test
// suite checks them through the internal build (gdallib_internal).
#include <string>
#include <vector>

#include "host/uri.h"

namespace korlin {
namespace gdallib {

// The one domain-name authority of the library's tag URIs (identifier URIs with the date
// ",2019", attribute URIs with the date ",2013").
extern const wchar_t* const TagAuthority;

// Literals of the identifier URI.
extern const wchar_t* const kTagScheme;           // "tag"
extern const wchar_t* const kFileScheme;          // "file"
extern const wchar_t* const kS3Scheme;            // "s3"
extern const wchar_t* const kIdentifierSpecific;  // "GDALIdentifier"
extern const wchar_t* const kIdentifierDate;      // ",2019"
extern const wchar_t* const kIdKey;               // "id"
extern const wchar_t* const kConfigKey;           // "config"

// A GDAL identifier with the configuration items that came with it. An empty identifier means
// that none could be determined.
struct GDALIdentification {
  std::wstring identifier;
  std::vector<std::wstring> configItems;
};

// Whether the URI has the scheme "tag", the authority TagAuthority and the specific part
// "GDALIdentifier" (exact, case-sensitive; the tag date is not looked at).
bool IsIdentifierURI(const urilib::URI& uri);

// The identifier test with extraction: the "id" value and the "config" values of an identifier
// URI, or an empty identification for any other URI and for an "id" that holds a NUL (GDAL
// would see only the text before it).
GDALIdentification ExtractIdentification(const urilib::URI& uri);

// Builds the identifier URI of a GDAL identifier and its configuration items (in order).
urilib::URI BuildIdentifierURI(const std::wstring& identifier,
                                           const std::vector<std::wstring>& configItems);

// Input resolution: a file URI (a ".uri" proxy file is read once and its stored URI taken in
// its place), an S3 URI or an identifier URI gives its GDAL identifier and configuration items;
// any other URI gives an empty identification, and so does an identifier or a path that holds a
// NUL. Errors of reading a proxy file pass through.
GDALIdentification ResolveInput(const urilib::URI& uri);

// Splits text at every "=": each "=" separates two parts, adjacent ones give an empty part,
// nothing is trimmed. "a=b" gives {"a","b"}, "a" gives {"a"}, "a==b" gives {"a","","b"}.
std::vector<std::wstring> SplitAtEquals(const std::wstring& text);

// The GDAL identifier as the UTF-8 text GDAL is given.
std::string GDALIdentifierToUTF8(const std::wstring& identifier);

}  // namespace gdallib
}  // namespace korlin

#pragma once
/// @file
/// Host URI library: urilib::URI, an RFC 3986 URI value built on uriparser.
///
/// Text forms:
/// - toEncodedString(): the URI in RFC 3986 form, pure ASCII; every character outside the
///   URI grammar is percent-encoded as UTF-8.
/// - toString(): the same text, with percent-encoded UTF-8 sequences of non-ASCII characters
///   shown as the characters themselves (the IRI form of RFC 3987). Parsing either text gives
///   back an equal URI.
/// Query values are percent-encoded whatever they hold, so any text round-trips through
/// addQueryItem, the text forms and parsing again; repeated keys keep their order.
/// Tag URIs (RFC 4151, "tag:authority,date:specific?query"): getAuthority() is the authority
/// name without ",date"; getSpecificItemNonQueryPart() is the specific part without the query.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/export.h"

namespace urilib {

/// A URI value (see the file description for its text forms). A URI is a value: copies are
/// independent, and distinct objects may be used on distinct threads at once.
class HOST_API URI {
 public:
  URI();  ///< the empty URI: no scheme, empty text
  /// Parses an absolute URI (or IRI) text. Malformed text, or text without a scheme, raises
  /// the host error (ErrorException) with a message naming the problem.
  explicit URI(const std::wstring& text);
  /// Copies are independent values; a moved-from object is left valid but empty.
  URI(const URI& other);
  /// Copies are independent values; a moved-from object is left valid but empty.
  URI& operator=(const URI& other);
  /// Copies are independent values; a moved-from object is left valid but empty.
  URI(URI&& other) noexcept;
  /// Copies are independent values; a moved-from object is left valid but empty.
  URI& operator=(URI&& other) noexcept;
  virtual ~URI();

  bool operator==(const URI& other) const;  ///< equal encoded text
  /// Unequal encoded text.
  bool operator!=(const URI& other) const { return !(*this == other); }

  /// The scheme ("file", "s3", "tag", ...); empty for the empty URI.
  std::wstring getScheme() const;
  std::wstring getAuthority() const;  ///< tag URI: the authority name; otherwise the decoded host
  /// Tag URI: the specific part without the query ("GDALIdentifier").
  std::wstring getSpecificItemNonQueryPart() const;
  /// The decoded value of the first query item named `key`; empty text when there is none.
  std::wstring getQueryItemValue(const std::wstring& key) const;
  /// The decoded values of every query item named `key`, in order.
  std::vector<std::wstring> getAllQueryItemValues(const std::wstring& key) const;
  /// Whether a query item named `key` is present.
  bool hasQueryItem(const std::wstring& key) const;
  /// Appends the query item `key`=`value`; both are percent-encoded as needed, so any text
  /// round-trips.
  void addQueryItem(const std::wstring& key, const std::wstring& value);
  /// All query items in order, decoded.
  std::vector<std::pair<std::wstring, std::wstring>> getQueryItems() const;

  std::wstring getFilePath() const;  ///< the local path of a file URI, exactly as given to fromFile
  std::wstring getHost() const;      ///< decoded host (for S3, the bucket)
  std::wstring getPath() const;      ///< decoded path, beginning with "/" for hierarchical URIs

  /// The IRI text (see the file description).
  std::wstring toString() const;
  /// The RFC 3986 text, pure ASCII (see the file description).
  std::wstring toEncodedString() const;

  /// The tag URI "tag:ENTITY:SPECIFIC", for example entity "gdallib.korlin.org,2019" and
  /// specific "GDALIdentifier"; add the query with addQueryItem.
  static URI fromTagParts(const std::wstring& entity, const std::wstring& specific);
  /// A file URI of a POSIX path, a Windows path (drive letter, backslashes) or a GDAL virtual
  /// path ("/vsis3/...", "/vsimem/...").
  static URI fromFile(const std::wstring& path);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace urilib

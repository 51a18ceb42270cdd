#pragma once
// Host URI library: urilib::URI, an RFC 3986 URI value built on uriparser.
//
// Text forms:
// - toEncodedString(): the URI in RFC 3986 form, pure ASCII; every character outside the
//   URI grammar is percent-encoded as UTF-8.
// - toString(): the same text, with percent-encoded UTF-8 sequences of non-ASCII characters
//   shown as the characters themselves (the IRI form of RFC 3987). Parsing either text gives
//   back an equal URI.
// Query values are percent-encoded whatever they hold, so any text round-trips through
// addQueryItem, the text forms and parsing again; repeated keys keep their order.
// Tag URIs (RFC 4151, "tag:authority,date:specific?query"): getAuthority() is the authority
// name without ",date"; getSpecificItemNonQueryPart() is the specific part without the query.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/export.h"

namespace urilib {

class HOST_API URI {
 public:
  URI();  // the empty URI: no scheme, empty text
  // Parses an absolute URI (or IRI) text. Malformed text, or text without a scheme, raises
  // the host error (ErrorException) with a message naming the problem.
  explicit URI(const std::wstring& text);
  URI(const URI& other);
  URI& operator=(const URI& other);
  URI(URI&& other) noexcept;
  URI& operator=(URI&& other) noexcept;
  virtual ~URI();

  bool operator==(const URI& other) const;  // equal encoded text
  bool operator!=(const URI& other) const { return !(*this == other); }

  std::wstring getScheme() const;
  std::wstring getAuthority() const;  // tag URI: the authority name; otherwise the decoded host
  std::wstring getSpecificItemNonQueryPart() const;
  std::wstring getQueryItemValue(const std::wstring& key) const;
  std::vector<std::wstring> getAllQueryItemValues(const std::wstring& key) const;
  bool hasQueryItem(const std::wstring& key) const;
  void addQueryItem(const std::wstring& key, const std::wstring& value);
  // All query items in order, decoded.
  std::vector<std::pair<std::wstring, std::wstring>> getQueryItems() const;

  std::wstring getFilePath() const;  // the local path of a file URI, exactly as given to fromFile
  std::wstring getHost() const;      // decoded host (for S3, the bucket)
  std::wstring getPath() const;      // decoded path, beginning with "/" for hierarchical URIs

  std::wstring toString() const;
  std::wstring toEncodedString() const;

  static URI fromTagParts(const std::wstring& entity, const std::wstring& specific);
  // A file URI of a POSIX path, a Windows path (drive letter, backslashes) or a GDAL virtual
  // path ("/vsis3/...", "/vsimem/...").
  static URI fromFile(const std::wstring& path);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace urilib

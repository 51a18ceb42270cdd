// urilib::URI on uriparser's narrow API. The URI keeps its encoded (ASCII) text and the
// positions of its components in that text, with the query items already decoded, so reading
// never re-parses and addQueryItem only appends to the text and to the item list.
//
// Choices for URIs other than tag URIs:
// - getAuthority() of a hierarchical URI (file, s3, http, ...) is its decoded host, like getHost();
//   a URI without an authority (mailto:, urn:) gives empty text.
// - getSpecificItemNonQueryPart() of a non-tag URI is the decoded text between "scheme:" and the
//   query or fragment ("//host/path" for a hierarchical URI).
// - getPath() is the decoded path ("/dir/x.tif" for s3://bucket/dir/x.tif; the opaque path
//   "authority,date:specific" for a tag URI).
// File URIs (fromFile / getFilePath):
// - POSIX absolute paths, GDAL virtual paths included: file:///data/a%20b.tif.
// - Windows drive paths: file:///C:/data/a.tif; UNC paths \\server\share\x: file://server/share/x.
//   Both come back with backslashes ("/" in a Windows path is read as a separator too).
// - Relative paths: a file URI with a rootless path (file:data/a.tif). Every character other
//   than "/" is percent-encoded, so a backslash in a relative path comes back as written.
// - The empty path: "file:", which gives back the empty path.
#include "host/uri.h"

#include <uriparser/Uri.h>

#include <cstring>

#include "host/common.h"
#include "host/error.h"

namespace urilib {

namespace {

constexpr char kSourceFile[] = "host/uri";
constexpr char kParseFunction[] = "urilib::URI::URI";
constexpr char kFromFileFunction[] = "urilib::URI::fromFile";
constexpr char kMalformedMessage[] = "The text is not a well-formed URI.";
constexpr char kNoSchemeMessage[] = "The URI text has no scheme.";
constexpr char kFileNameMessage[] = "The path cannot be written as a file URI.";

constexpr std::size_t npos = std::string::npos;

bool IsAsciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsUnreserved(unsigned char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != 0; }

// Characters a tagging entity keeps as they are: those of a host name or an e-mail address and
// the comma before the date. ":" and "/" are encoded so they cannot change the URI's structure.
bool KeepInTagEntity(unsigned char c) { return IsUnreserved(c) || IsSubDelim(c) || c == '@'; }
// Characters a URI path keeps as they are (RFC 3986 pchar and "/").
bool KeepInPath(unsigned char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}
bool KeepInIri(unsigned char c) { return c < 0x80; }

// Text conversion with a shortcut for pure ASCII text, the common case of URI text.
std::string Narrow(const std::wstring& text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (static_cast<std::uint32_t>(c) >= 0x80) return txt::narrow(text);
    out[i] = static_cast<char>(c);
  }
  return out;
}

std::wstring Widen(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return txt::widen(text);
    out[i] = static_cast<wchar_t>(c);
  }
  return out;
}

bool EqualsIgnoreAsciiCase(const std::string& text, std::size_t begin, std::size_t end,
                           const char* word) {
  std::size_t n = std::strlen(word);
  if (end - begin != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[begin + i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// Percent-encodes every byte that `keep` rejects, with upper-case hex digits as uriparser
// writes them. NUL is encoded like any other byte (uriparser's own escaping stops at a NUL,
// which would cut the text short).
std::string EscapeExcept(const std::string& in, bool (*keep)(unsigned char)) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() + 8);
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Decodes percent-encoding; "+" stays "+" and line breaks stay as they are.
std::string Unescape(const std::string& text, std::size_t begin, std::size_t end) {
  if (text.find('%', begin) >= end) return text.substr(begin, end - begin);
  std::string out = text.substr(begin, end - begin);
  const char* last = uriUnescapeInPlaceExA(&out[0], URI_FALSE, URI_BR_DONT_TOUCH);
  out.resize(static_cast<std::size_t>(last - out.data()));
  return out;
}

int HexValue(char c) {  // upper-case hex digits only, as uriparser writes them
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int EncodedByteAt(const std::string& text, std::size_t i) {
  if (i + 2 >= text.size() || text[i] != '%') return -1;
  int high = HexValue(text[i + 1]);
  int low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// RFC 3987 ucschar: the non-ASCII characters an IRI may show as themselves.
bool IsUcsChar(std::uint32_t cp) {
  return (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
         (cp >= 0xFDF0 && cp <= 0xFFEF) ||
         (cp >= 0x10000 && cp <= 0xEFFFD && (cp & 0xFFFF) <= 0xFFFD);
}

// The IRI form of encoded text: percent-encoded UTF-8 sequences of characters an IRI may hold
// become the raw UTF-8 bytes. Only upper-case encodings are shown, so that encoding the result
// again gives back exactly the same text.
std::string UriToIri(const std::string& in) {
  std::size_t first = in.find('%');
  if (first == npos) return in;
  std::string out(in, 0, first);
  out.reserve(in.size());
  std::size_t i = first;
  while (i < in.size()) {
    int lead = in[i] == '%' ? EncodedByteAt(in, i) : -1;
    int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length > 0) {
      std::uint32_t cp = static_cast<std::uint32_t>(lead) & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
      bool valid = true;
      for (int k = 1; k < length && valid; ++k) {
        int next = EncodedByteAt(in, i + 3 * static_cast<std::size_t>(k));
        int low = 0x80, high = 0xBF;
        if (k == 1) {  // the second byte rules out overlong forms, surrogates and > U+10FFFF
          if (lead == 0xE0) low = 0xA0;
          if (lead == 0xED) high = 0x9F;
          if (lead == 0xF0) low = 0x90;
          if (lead == 0xF4) high = 0x8F;
        }
        valid = next >= low && next <= high;
        if (valid) cp = (cp << 6) | (static_cast<std::uint32_t>(next) & 0x3F);
      }
      if (valid && IsUcsChar(cp)) {
        for (int k = 0; k < length; ++k)
          out.push_back(static_cast<char>(EncodedByteAt(in, i + 3 * static_cast<std::size_t>(k))));
        i += 3 * static_cast<std::size_t>(length);
        continue;
      }
    }
    out.push_back(in[i]);
    ++i;
  }
  return out;
}

// One query item "key=value" encoded by uriparser: everything but unreserved characters is
// percent-encoded, a space is "%20" (never "+").
// One query item as text: key and value percent-encoded except for unreserved characters, the
// way uriparser composes a query, but with every byte of both kept (NUL included).
std::string ComposeItem(const std::string& key, const std::string& value) {
  return EscapeExcept(key, IsUnreserved) + "=" + EscapeExcept(value, IsUnreserved);
}

// The decoded items of a query (the text between "?" and "#"): items are separated by "&",
// empty items are dropped, the key ends at the first "=". Decoding keeps every byte, so a value
// with "%00" reads back with its NUL and everything after it. Keys and values are kept as the
// UTF-8 of the wide text they read back as (a decoded byte that is not UTF-8 is kept as its
// escape, see txt::widen, and so comes back as the same byte), so a key that getQueryItems
// reports is found again by the lookups, which narrow their key.
std::vector<std::pair<std::string, std::string>> DissectQuery(const std::string& text,
                                                              std::size_t begin, std::size_t end) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t start = begin;
  while (start < end) {
    std::size_t stop = text.find('&', start);
    if (stop == npos || stop > end) stop = end;
    if (stop > start) {
      std::size_t eq = text.find('=', start);
      if (eq == npos || eq > stop) eq = stop;
      items.emplace_back(Narrow(Widen(Unescape(text, start, eq))),
                         eq < stop ? Narrow(Widen(Unescape(text, eq + 1, stop))) : std::string());
    }
    start = stop + 1;
  }
  return items;
}

struct UriGuard {
  UriUriA* uri;
  ~UriGuard() { uriFreeUriMembersA(uri); }
};

}  // namespace

struct URI::Parts {
  std::string text;                  // the encoded text, ASCII only
  std::size_t schemeEnd = 0;         // text[0, schemeEnd) is the scheme (the ":" follows)
  std::size_t authorityBegin = npos; // after "//"; npos when there is no authority
  std::size_t hostBegin = npos, hostEnd = npos;  // encoded host, IP literals without brackets
  std::size_t pathBegin = 0, pathEnd = 0;        // encoded path
  std::size_t queryMark = npos;      // the "?"; npos when there is no query
  std::size_t queryEnd = 0;          // the "#" of the fragment, or the end of the text
  std::vector<std::pair<std::string, std::string>> items;  // decoded UTF-8 key and value

  bool IsTag() const {
    return authorityBegin == npos && EqualsIgnoreAsciiCase(text, 0, schemeEnd, "tag");
  }
  bool IsFile() const { return EqualsIgnoreAsciiCase(text, 0, schemeEnd, "file"); }
  std::string OpaquePath() const { return text.substr(pathBegin, pathEnd - pathBegin); }

  // Parses `encoded` into this record; returns the message of the failure, or null.
  const char* Parse(std::string encoded) {
    text = std::move(encoded);
    items.clear();
    const char* base = text.data();
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(&uri, base, base + text.size(), &errorPos) != URI_SUCCESS)
      return kMalformedMessage;
    UriGuard guard{&uri};
    if (uri.scheme.first == nullptr) return kNoSchemeMessage;
    schemeEnd = static_cast<std::size_t>(uri.scheme.afterLast - base);
    std::size_t afterColon = schemeEnd + 1;
    // The grammar is checked; the component borders follow from it: an authority starts with
    // "//" and ends at the first "/", "?" or "#", the path ends at the first "?" or "#".
    if (text.compare(afterColon, 2, "//") == 0) {
      authorityBegin = afterColon + 2;
      pathBegin = text.find_first_of("/?#", authorityBegin);
      if (pathBegin == npos) pathBegin = text.size();
    } else {
      authorityBegin = npos;
      pathBegin = afterColon;
    }
    // uriparser points an empty host ("file:///x") at a constant of its own, not into the text.
    if (uri.hostText.first != nullptr && uri.hostText.first >= base &&
        uri.hostText.afterLast <= base + text.size()) {
      hostBegin = static_cast<std::size_t>(uri.hostText.first - base);
      hostEnd = static_cast<std::size_t>(uri.hostText.afterLast - base);
    } else if (authorityBegin != npos) {
      hostBegin = hostEnd = authorityBegin;
    } else {
      hostBegin = hostEnd = npos;
    }
    pathEnd = text.find_first_of("?#", pathBegin);
    if (pathEnd == npos) pathEnd = text.size();
    queryMark = pathEnd < text.size() && text[pathEnd] == '?' ? pathEnd : npos;
    queryEnd = queryMark == npos ? pathEnd : text.find('#', queryMark);
    if (queryEnd == npos) queryEnd = text.size();
    if (queryMark != npos && queryEnd > queryMark + 1) items = DissectQuery(text, queryMark + 1, queryEnd);
    return nullptr;
  }
};

URI::URI() = default;

URI::URI(const std::wstring& text) : parts_(std::make_unique<Parts>()) {
  const char* failure = parts_->Parse(EscapeExcept(Narrow(text), KeepInIri));
  if (failure != nullptr) {
    ErrorException error(kSourceFile, kParseFunction);
    error.Throw(__LINE__, failure);
  }
}

URI::URI(const URI& other)
    : parts_(other.parts_ ? std::make_unique<Parts>(*other.parts_) : nullptr) {}

URI& URI::operator=(const URI& other) {
  if (this != &other) parts_ = other.parts_ ? std::make_unique<Parts>(*other.parts_) : nullptr;
  return *this;
}

URI::URI(URI&& other) noexcept = default;
URI& URI::operator=(URI&& other) noexcept = default;
URI::~URI() = default;

bool URI::operator==(const URI& other) const {
  static const std::string kEmpty;
  return (parts_ ? parts_->text : kEmpty) == (other.parts_ ? other.parts_->text : kEmpty);
}

std::wstring URI::getScheme() const {
  if (!parts_) return std::wstring();
  return Widen(parts_->text.substr(0, parts_->schemeEnd));
}

std::wstring URI::getAuthority() const {
  if (!parts_) return std::wstring();
  const Parts& p = *parts_;
  if (p.IsTag()) {
    std::string opaque = p.OpaquePath();
    std::size_t entityEnd = opaque.find(':');
    if (entityEnd == npos) entityEnd = opaque.size();
    std::size_t nameEnd = opaque.find(',');
    if (nameEnd > entityEnd) nameEnd = entityEnd;
    return Widen(Unescape(opaque, 0, nameEnd));
  }
  return getHost();
}

std::wstring URI::getSpecificItemNonQueryPart() const {
  if (!parts_) return std::wstring();
  const Parts& p = *parts_;
  if (p.IsTag()) {
    std::size_t colon = p.text.find(':', p.pathBegin);
    if (colon >= p.pathEnd) return std::wstring();
    return Widen(Unescape(p.text, colon + 1, p.pathEnd));
  }
  return Widen(Unescape(p.text, p.schemeEnd + 1, p.pathEnd));
}

std::wstring URI::getQueryItemValue(const std::wstring& key) const {
  if (!parts_) return std::wstring();
  std::string wanted = Narrow(key);
  for (const auto& item : parts_->items)
    if (item.first == wanted) return Widen(item.second);
  return std::wstring();
}

std::vector<std::wstring> URI::getAllQueryItemValues(const std::wstring& key) const {
  std::vector<std::wstring> values;
  if (!parts_) return values;
  std::string wanted = Narrow(key);
  for (const auto& item : parts_->items)
    if (item.first == wanted) values.push_back(Widen(item.second));
  return values;
}

bool URI::hasQueryItem(const std::wstring& key) const {
  if (!parts_) return false;
  std::string wanted = Narrow(key);
  for (const auto& item : parts_->items)
    if (item.first == wanted) return true;
  return false;
}

void URI::addQueryItem(const std::wstring& key, const std::wstring& value) {
  if (!parts_) parts_ = std::make_unique<Parts>();
  Parts& p = *parts_;
  std::string narrowKey = Narrow(key);
  std::string narrowValue = Narrow(value);
  std::string piece = ComposeItem(narrowKey, narrowValue);
  if (p.queryMark == npos) {
    p.queryMark = p.queryEnd;
    piece.insert(0, 1, '?');
  } else if (p.queryEnd > p.queryMark + 1) {
    piece.insert(0, 1, '&');
  }
  p.text.insert(p.queryEnd, piece);
  p.queryEnd += piece.size();
  p.items.emplace_back(std::move(narrowKey), std::move(narrowValue));
}

std::vector<std::pair<std::wstring, std::wstring>> URI::getQueryItems() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  if (!parts_) return out;
  out.reserve(parts_->items.size());
  for (const auto& item : parts_->items)
    out.emplace_back(Widen(item.first), Widen(item.second));
  return out;
}

std::wstring URI::getFilePath() const {
  if (!parts_ || !parts_->IsFile()) return std::wstring();
  const Parts& p = *parts_;
  std::string path = p.OpaquePath();
  // uriparser's file name conversion ends the name at an encoded NUL, which would give another,
  // shorter path. The path reads back with the NUL and what follows it instead, so a caller sees
  // a path that no system call can be given.
  std::string afterNul;
  const std::size_t nul = path.find("%00");
  if (nul != npos) {
    afterNul = Unescape(path, nul, path.size());
    path.resize(nul);
  }
  bool remoteHost = p.hostBegin != npos && p.hostEnd > p.hostBegin &&
                    !EqualsIgnoreAsciiCase(p.text, p.hostBegin, p.hostEnd, "localhost");
  // A drive letter: "/C:" or "C:" followed by "/" or the end. fromFile encodes the ":" of a
  // POSIX path, so "/C%3A/x" stays a POSIX path.
  std::size_t drive = !path.empty() && path[0] == '/' ? 1 : 0;
  bool windowsDrive = path.size() >= drive + 2 && IsAsciiAlpha(path[drive]) &&
                      path[drive + 1] == ':' &&
                      (path.size() == drive + 2 || path[drive + 2] == '/');
  std::string uriText;
  bool windows = true;
  if (remoteHost && p.authorityBegin != npos) {
    uriText = "file://" + p.text.substr(p.authorityBegin, p.pathBegin - p.authorityBegin) + path;
  } else if (windowsDrive) {
    uriText = "file:///" + path.substr(drive);
  } else if (drive == 1) {
    uriText = "file://" + path;
    windows = false;
  } else {
    return Widen(Unescape(path, 0, path.size()) + afterNul);  // a relative path
  }
  std::string fileName(uriText.size() + 3, '\0');
  int status = windows ? uriUriStringToWindowsFilenameA(uriText.c_str(), &fileName[0])
                       : uriUriStringToUnixFilenameA(uriText.c_str(), &fileName[0]);
  if (status != URI_SUCCESS) return std::wstring();
  fileName.resize(std::strlen(fileName.c_str()));
  if (windows) {
    for (char& c : afterNul)
      if (c == '/') c = '\\';
  }
  return Widen(fileName + afterNul);
}

std::wstring URI::getHost() const {
  if (!parts_ || parts_->hostBegin == npos) return std::wstring();
  return Widen(Unescape(parts_->text, parts_->hostBegin, parts_->hostEnd));
}

std::wstring URI::getPath() const {
  if (!parts_) return std::wstring();
  return Widen(Unescape(parts_->text, parts_->pathBegin, parts_->pathEnd));
}

std::wstring URI::toString() const {
  if (!parts_) return std::wstring();
  return Widen(UriToIri(parts_->text));
}

std::wstring URI::toEncodedString() const {
  if (!parts_) return std::wstring();
  return std::wstring(parts_->text.begin(), parts_->text.end());
}

URI URI::fromTagParts(const std::wstring& entity, const std::wstring& specific) {
  // "tag:" ENTITY ":" SPECIFIC is a well-formed rootless path once the parts are encoded, so
  // the record is filled without parsing.
  URI uri;
  uri.parts_ = std::make_unique<Parts>();
  Parts& p = *uri.parts_;
  p.text.reserve(8 + entity.size() + specific.size());
  p.text = "tag:";
  p.text += EscapeExcept(Narrow(entity), KeepInTagEntity);
  p.text += ':';
  p.text += EscapeExcept(Narrow(specific), KeepInPath);
  p.schemeEnd = 3;
  p.pathBegin = 4;
  p.pathEnd = p.queryEnd = p.text.size();
  return uri;
}

URI URI::fromFile(const std::wstring& path) {
  // A NUL would end the path for every C function that is given it later: refused, rather than
  // written as a file URI that names another file than the one given.
  if (path.find(L'\0') != std::wstring::npos) {
    ErrorException error(kSourceFile, kFromFileFunction);
    error.Throw(__LINE__, kFileNameMessage);
  }
  std::wstring name = path;
  bool drive = name.size() >= 2 && name[0] < 0x80 && IsAsciiAlpha(static_cast<unsigned char>(name[0])) &&
               name[1] == L':' && (name.size() == 2 || name[2] == L'\\' || name[2] == L'/');
  bool unc = name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\';
  std::string text;
  if (name.empty()) {
    text = "file:";
  } else {
    if (drive || unc) {
      for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    }
    std::string utf8 = Narrow(name);
    std::string buffer(8 + 3 * utf8.size() + 1, '\0');
    int status = drive || unc ? uriWindowsFilenameToUriStringA(utf8.c_str(), &buffer[0])
                              : uriUnixFilenameToUriStringA(utf8.c_str(), &buffer[0]);
    if (status != URI_SUCCESS) {
      ErrorException error(kSourceFile, kFromFileFunction);
      error.Throw(__LINE__, kFileNameMessage);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    text = buffer.compare(0, 5, "file:") == 0 ? buffer : "file:" + buffer;
  }
  URI uri;
  uri.parts_ = std::make_unique<Parts>();
  if (uri.parts_->Parse(std::move(text)) != nullptr) {
    ErrorException error(kSourceFile, kFromFileFunction);
    error.Throw(__LINE__, kFileNameMessage);
  }
  return uri;
}

}  // namespace urilib

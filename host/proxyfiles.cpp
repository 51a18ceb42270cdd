// URIProxyFiles: the host's ".uri" proxy files, small text files that point at a resource.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "host/common.h"
#include "host/error.h"
#include "host/raster.h"

namespace {

const char* const kProxySourceFile = "host/proxyfiles";
const char* const kProxyFunction = "URIProxyFiles::GetURIFromProxyFile";
const char* const kProxyUnreadable = "Could not read the proxy file: ";
const char* const kProxyBlank = "The proxy file holds no URI: ";
const char* const kProxyTooLong = "The URI line of the proxy file is too long: ";
const char* const kProxyNotAURI = "The proxy file does not hold a valid URI: ";

// A proxy file is a one-line pointer; nothing beyond this many bytes is read.
constexpr std::size_t kProxyReadLimit = 64 * 1024;

// Callers carry on without a return after this call, so it must leave by exception.
[[noreturn]] void RaiseProxyError(long line, const char* message, const std::wstring& path) {
  ErrorException error(kProxySourceFile, kProxyFunction);
  error.Throw(line, (std::string(message) + txt::narrow(path)).c_str());
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

urilib::URI URIProxyFiles::GetURIFromProxyFile(const std::wstring& path) {
  const std::string narrowPath = txt::narrow(path);
  std::error_code ec;
  // The error_code overload makes a failed lookup return false instead of throwing
  // filesystem_error, so missing files and directories both end in the host's own error.
  if (!std::filesystem::is_regular_file(narrowPath, ec)) {
    RaiseProxyError(__LINE__, kProxyUnreadable, path);
  }
  std::ifstream in(narrowPath, std::ios::binary);
  if (!in) RaiseProxyError(__LINE__, kProxyUnreadable, path);
  std::string text(kProxyReadLimit, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit but not badbit, so only a real I/O
  // failure raises here; gcount then gives the true length.
  if (in.bad()) RaiseProxyError(__LINE__, kProxyUnreadable, path);
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Peeking tells a file of exactly 65536 bytes, which is complete, from a longer one.
  const bool truncated = text.size() == kProxyReadLimit && in.peek() != std::char_traits<char>::eof();

  std::size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // UTF-8 byte order mark
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos == text.size()) {
    // Blanks filled the whole buffer, yet a URI may still follow beyond it, so the file can't be
    // called blank.
    if (truncated) RaiseProxyError(__LINE__, kProxyTooLong, path);
    RaiseProxyError(__LINE__, kProxyBlank, path);
  }
  std::size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string::npos) {
    // Without a line end in a cut-off buffer, the URI may continue past the limit; going on would
    // return a shortened one.
    if (truncated) RaiseProxyError(__LINE__, kProxyTooLong, path);
    end = text.size();
  }
  while (end > pos && IsBlank(text[end - 1])) --end;

  const std::wstring line = txt::widen(text.substr(pos, end - pos));
  try {
    // Only ErrorException is replaced by one naming the file; other exception types pass through.
    return urilib::URI(line);
  } catch (const ErrorException&) {
    RaiseProxyError(__LINE__, kProxyNotAURI, path);
  }
}

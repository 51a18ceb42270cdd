/*
 * Implements the text, path and heap helpers that the rest of the host builds on. The conversions
 * all funnel into one UTF-8 decoder and one encoder. Path expansion scans the text once and asks
 * the environment for each name, falling back for two names to built-in values, one of which is
 * worked out from where the running binary lies. Duplicated texts, extensions and the text holder
 * share one calloc/free heap, so a block made by any of them can be released by msc_HeapFree.
 */
#include "host/common.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>

#include "host/detail/utf8.h"

namespace {

std::wstring DecodeUtf8(const char* begin, const char* end) {
  return host_utf8::Decode(begin, end);
}

std::string EncodeUtf8(const std::wstring& text) { return host_utf8::Encode(text); }

// Tests ASCII ranges instead of calling iswalnum, so the current locale cannot change where a name
// ends.
bool IsNameChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

std::wstring LookUp(const std::wstring& name, bool& found) {
  found = true;
  const char* value = std::getenv(EncodeUtf8(name).c_str());
  // A variable set to empty text counts as unset: it falls through to the built-in values or to
  // "not found".
  if (value != nullptr && *value != '\0') return DecodeUtf8(value, value + std::strlen(value));
  if (name == L"MORVANE_HOME") return str_DefaultHome();
  if (name == L"ARCHM") return txt::widen(str_DefaultArchM());
  found = false;
  return std::wstring();
}

}  // namespace

namespace txt {

// Passes the full size, so a NUL inside the string reaches the decoder; the const char* overload
// stops at the first one.
std::wstring widen(const std::string& text) { return DecodeUtf8(text.data(), text.data() + text.size()); }
std::wstring widen(const char* text) {
  return text ? DecodeUtf8(text, text + std::strlen(text)) : std::wstring();
}
std::wstring widen(const std::wstring& text) { return text; }
std::wstring twiden(const std::string& text) { return widen(text); }
std::string narrow(const std::wstring& text) { return EncodeUtf8(text); }
std::string DefaultWideToUTF8(const std::wstring& text) { return EncodeUtf8(text); }
std::wstring UTF8toDefaultWide(const std::string& text) { return widen(text); }

}  // namespace txt

std::wstring str_PathExpand(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    wchar_t c = path[i];
    // The length test also guards the path[i + 1] read below, so a "$" at the very end is copied
    // as it is.
    if (c != L'$' || i + 1 >= path.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t nameStart, nameEnd, after;
    if (path[i + 1] == L'{') {
      nameStart = i + 2;
      nameEnd = path.find(L'}', nameStart);
      if (nameEnd == std::wstring::npos) {  // no closing brace: not a reference
        out.push_back(c);
        ++i;
        continue;
      }
      after = nameEnd + 1;
    } else {
      nameStart = i + 1;
      nameEnd = nameStart;
      while (nameEnd < path.size() && IsNameChar(path[nameEnd])) ++nameEnd;
      after = nameEnd;
    }
    std::wstring name = path.substr(nameStart, nameEnd - nameStart);
    // Braces can enclose anything, so "${A-B}" is refused here. A bare "$" before "/" gives an
    // empty name with after = i + 1, so only the "$" is copied and the scan still advances.
    bool valid = !name.empty();
    for (wchar_t n : name) valid = valid && IsNameChar(n);
    bool found = false;
    std::wstring value = valid ? LookUp(name, found) : std::wstring();
    if (found) {
      out += value;
    } else {
      // Copies the reference exactly as written: in "a${B}c", i is 1 and after is 5, so an unset B
      // puts back the four characters "${B}".
      out.append(path, i, after - i);
    }
    // Continues behind the reference in the input, so a "$" inside a substituted value is not
    // expanded again and values that name each other cannot loop.
    i = after;
  }
  return out;
}

std::wstring str_DefaultHome() {
  static std::once_flag once;
  static std::wstring home;
  // Runs once per process, even with concurrent first callers. An early return below counts as
  // done, so home then stays empty and is not tried again.
  std::call_once(once, [] {
    // The binary that holds this code: a shared library by its loaded name; the program (whose
    // loaded name is empty, and whose dladdr name is only argv[0]) by /proc/self/exe.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&str_DefaultHome), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 || map == nullptr)
      return;
    const bool program = map->l_name == nullptr || map->l_name[0] == '\0';
    const char* binary = program ? "/proc/self/exe" : map->l_name;
    char resolved[PATH_MAX];
    if (realpath(binary, resolved) == nullptr) return;
    std::string lib(resolved);
    std::size_t slash = lib.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : lib.substr(0, slash);
    // GDALLIB_BINARY_TO_HOME must be a string literal, since it is joined to "/" at compile time.
    std::string candidate = dir + "/" GDALLIB_BINARY_TO_HOME;
    char homePath[PATH_MAX];
    // Fails unless the folder exists, so a non-empty home is an absolute path without links or
    // ".." parts.
    if (realpath(candidate.c_str(), homePath) == nullptr) return;
    home = txt::widen(std::string(homePath));
  });
  return home;
}

const char* str_DefaultArchM() { return GDALLIB_ARCHM; }

void* msc_HeapCalloc(std::size_t count, std::size_t size) {
  // calloc may return null for zero bytes, which callers would take for exhausted memory; one byte
  // keeps null meaning failure.
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);  // calloc checks count * size for overflow
}

void msc_HeapFree(void* block) { std::free(block); }

char* str_DuplicateA(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(msc_HeapCalloc(n, 1));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

wchar_t* str_DuplicateW(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::wcslen(text) + 1;
  auto* copy = static_cast<wchar_t*>(msc_HeapCalloc(n, sizeof(wchar_t)));
  if (copy) std::wmemcpy(copy, text, n);
  return copy;
}

bool str_Eqic(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
      return false;
  }
  // At least one text has ended here, so this holds only when both have: "tif" against "tiff"
  // compares NUL with "f" and gives false.
  return *a == *b;
}

wchar_t* fnp_FileNameGetExtPart(const wchar_t* path) {
  if (path == nullptr) return str_DuplicateW(L"");
  std::wstring p(path);
  std::size_t sep = p.find_last_of(L"/\\");
  std::size_t nameStart = sep == std::wstring::npos ? 0 : sep + 1;
  std::size_t dot = p.rfind(L'.');
  // Rejects a dot in a folder name or at the start of the file name: for "a.d/file", dot is 1 and
  // nameStart is 4, so the result is empty text.
  if (dot == std::wstring::npos || dot <= nameStart) return str_DuplicateW(L"");
  return str_DuplicateW(p.c_str() + dot);
}

TextU::TextU(const wchar_t* text) : text_(str_DuplicateW(text)) {}
TextU::TextU(const TextU& other) : text_(str_DuplicateW(other.text_)) {}
TextU& TextU::operator=(const TextU& other) {
  if (this != &other) {
    // Copied before the old text is released, and the self-assignment test above keeps the source
    // from being freed.
    wchar_t* copy = str_DuplicateW(other.text_);
    msc_HeapFree(text_);
    text_ = copy;
  }
  return *this;
}
TextU::TextU(TextU&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
TextU& TextU::operator=(TextU&& other) noexcept {
  if (this != &other) {
    msc_HeapFree(text_);
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}
TextU::~TextU() { msc_HeapFree(text_); }

TextU TextU::Adopt(wchar_t* text) {
  TextU holder;
  holder.text_ = text;
  return holder;
}

// Frees the old text first, because the C function simply overwrites the slot; what it stores must
// come from the host heap, as the destructor passes it to msc_HeapFree.
wchar_t** TextU::Reset() {
  msc_HeapFree(text_);
  text_ = nullptr;
  return &text_;
}

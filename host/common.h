#pragma once
// Host common library: text conversion, "$" expansion in paths, the host heap, file-name parts,
// case-insensitive comparison and text holders. Narrow text is UTF-8 on this platform.
#include <cstddef>
#include <string>

#include "host/export.h"

namespace txt {
// Narrow (UTF-8) to wide. Invalid UTF-8 never throws: each bad byte becomes U+FFFD.
HOST_API std::wstring widen(const std::string& text);
HOST_API std::wstring widen(const char* text);  // null gives empty text
// Wide to wide: the text unchanged.
HOST_API std::wstring widen(const std::wstring& text);
// Narrow to wide for metadata text; the same conversion as widen.
HOST_API std::wstring twiden(const std::string& text);
// Wide to narrow (UTF-8). Code points that are not Unicode scalar values become U+FFFD.
HOST_API std::string narrow(const std::wstring& text);
// Wide to UTF-8 and back; on this platform the same as narrow and widen.
HOST_API std::string DefaultWideToUTF8(const std::wstring& text);
HOST_API std::wstring UTF8toDefaultWide(const std::string& text);
}  // namespace txt

// Expands "$NAME" and "${NAME}" from the environment. NAME is letters, digits and "_".
// - MORVANE_HOME, when unset or empty, is the home of the running library: the folder that
//   holds the library folder in which libkorlinhost is loaded from.
// - ARCHM, when unset or empty, is the platform's fixed value (the multiarch triplet,
//   for example "x86_64-linux-gnu").
// - Any other unset variable is left as written, "$NAME" or "${NAME}", so the path shows what
//   was missing. A "$" not followed by a name stays as it is.
HOST_API std::wstring str_PathExpand(const std::wstring& path);

// The home of the running library (what MORVANE_HOME means when it is unset), wide.
HOST_API std::wstring str_DefaultHome();
// The platform's fixed value of ARCHM.
HOST_API const char* str_DefaultArchM();

// The host heap. msc_HeapCalloc gives a zero-filled block (null when count * size overflows or
// memory is exhausted); msc_HeapFree takes null.
HOST_API void* msc_HeapCalloc(std::size_t count, std::size_t size);
HOST_API void msc_HeapFree(void* block);
// Copies narrow text onto the host heap (null gives null).
HOST_API char* str_DuplicateA(const char* text);
// Copies wide text onto the host heap (null gives null).
HOST_API wchar_t* str_DuplicateW(const wchar_t* text);

// Case-insensitive equality of two wide texts (ASCII letters and, through towlower, others).
// Two nulls are equal; null and non-null are not.
HOST_API bool str_Eqic(const wchar_t* a, const wchar_t* b);

// The extension of the file name of `path`, with its leading dot ("a/b.tif" gives ".tif"), on
// the host heap; empty text when the name has none. A dot that starts the name (".profile") or
// a dot in a folder name does not count. Both "/" and "\" separate folders.
HOST_API wchar_t* fnp_FileNameGetExtPart(const wchar_t* path);

// A holder of wide text on the host heap. It owns its text and releases it with msc_HeapFree.
class HOST_API TextU {
 public:
  TextU() = default;
  explicit TextU(const wchar_t* text);  // copies
  TextU(const TextU& other);
  TextU& operator=(const TextU& other);
  TextU(TextU&& other) noexcept;
  TextU& operator=(TextU&& other) noexcept;
  ~TextU();

  // Takes ownership of a host-heap text (as host C functions return).
  static TextU Adopt(wchar_t* text);
  // Empties the holder (releasing its text) and gives the slot for a C function to fill.
  wchar_t** Reset();
  const wchar_t* c_str() const { return text_ ? text_ : L""; }
  bool empty() const { return text_ == nullptr || *text_ == L'\0'; }
  std::wstring str() const { return std::wstring(c_str()); }

 private:
  wchar_t* text_ = nullptr;
};

#pragma once
/// @file
/// Host common library: text conversion, "$" expansion in paths, the host heap, file-name parts,
/// case-insensitive comparison and text holders. Narrow text is UTF-8 on this platform.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.h"
#include "host/export.h"

namespace txt {
/// Narrow (UTF-8) to wide. Invalid UTF-8 never throws: each byte that is not part of a valid
/// sequence becomes the code unit U+DC00 + byte (U+DC80 to U+DCFF, as Python's "surrogateescape"
/// does), which narrow turns back into that byte. So any narrow text, such as a file name in
/// Latin-1 ("latin\xE9.tif" is L"latin\xDCE9.tif"), comes back byte for byte.
HOST_API std::wstring widen(const std::string& text);
HOST_API std::wstring widen(const char* text);  ///< null gives empty text
/// Wide to wide: the text unchanged.
HOST_API std::wstring widen(const std::wstring& text);
/// Narrow to wide for metadata text; the same conversion as widen.
HOST_API std::wstring twiden(const std::string& text);
/// Wide to narrow (UTF-8). U+DC80 to U+DCFF become the single bytes 0x80 to 0xFF they stand for
/// (see widen); other code units that are not Unicode scalar values become U+FFFD.
HOST_API std::string narrow(const std::wstring& text);
/// Wide to UTF-8 and back; on this platform the same as narrow and widen.
HOST_API std::string DefaultWideToUTF8(const std::wstring& text);
/// Wide to UTF-8 and back; on this platform the same as narrow and widen.
HOST_API std::wstring UTF8toDefaultWide(const std::string& text);
}  // namespace txt

/// Expands "$NAME" and "${NAME}" from the environment. NAME is letters, digits and "_".
/// - MORVANE_HOME, when unset or empty, is the home of the running library: the folder that
///   holds the library folder in which libkorlinhost is loaded from (for gdallib-info, which
///   links the host stand-ins in, the folder that holds its bin folder).
/// - ARCHM, when unset or empty, is the platform's fixed value (the multiarch triplet,
///   for example "x86_64-linux-gnu").
/// - Any other unset variable is left as written, "$NAME" or "${NAME}", so the path shows what
///   was missing. A "$" not followed by a name stays as it is.
HOST_API std::wstring str_PathExpand(const std::wstring& path);

/// The home of the running library (what MORVANE_HOME means when it is unset), wide.
HOST_API std::wstring str_DefaultHome();
/// The platform's fixed value of ARCHM.
HOST_API const char* str_DefaultArchM();

/// The host heap: a zero-filled block of `count` * `size` bytes, or null when that product
/// overflows or memory is exhausted. The caller owns the block and releases it with msc_HeapFree.
HOST_API void* msc_HeapCalloc(std::size_t count, std::size_t size);
/// Releases a block of the host heap (from msc_HeapCalloc, str_Duplicate*, or a host C
/// function that returns host-heap text); null is allowed.
HOST_API void msc_HeapFree(void* block);
/// Copies narrow text onto the host heap (null gives null).
HOST_API char* str_DuplicateA(const char* text);
/// Copies wide text onto the host heap (null gives null).
HOST_API wchar_t* str_DuplicateW(const wchar_t* text);

/// Case-insensitive equality of two wide texts (ASCII letters and, through towlower, others).
/// Two nulls are equal; null and non-null are not.
HOST_API bool str_Eqic(const wchar_t* a, const wchar_t* b);

/// The extension of the file name of `path`, with its leading dot ("a/b.tif" gives ".tif"), on
/// the host heap; empty text when the name has none. A dot that starts the name (".profile") or
/// a dot in a folder name does not count. Both "/" and "\" separate folders.
HOST_API wchar_t* fnp_FileNameGetExtPart(const wchar_t* path);

/// A holder of wide text on the host heap. It owns its text and releases it with msc_HeapFree.
class HOST_API TextU {
 public:
  TextU() = default;
  explicit TextU(const wchar_t* text);  ///< copies
  /// Copies are independent values; a moved-from object is left valid but empty.
  TextU(const TextU& other);
  /// Copies are independent values; a moved-from object is left valid but empty.
  TextU& operator=(const TextU& other);
  /// Copies are independent values; a moved-from object is left valid but empty.
  TextU(TextU&& other) noexcept;
  /// Copies are independent values; a moved-from object is left valid but empty.
  TextU& operator=(TextU&& other) noexcept;
  ~TextU();

  /// Takes ownership of a host-heap text (as host C functions return).
  static TextU Adopt(wchar_t* text);
  /// Empties the holder (releasing its text) and gives the slot for a C function to fill.
  wchar_t** Reset();
  /// The text; empty text (never null) when the holder is empty. Valid while the holder lives
  /// and is not changed.
  const wchar_t* c_str() const { return text_ ? text_ : L""; }
  /// Whether the holder holds no text or empty text.
  bool empty() const { return text_ == nullptr || *text_ == L'\0'; }
  /// A copy of the text.
  std::wstring str() const { return std::wstring(c_str()); }

 private:
  wchar_t* text_ = nullptr;
};

// =============================================================================================
// Machine-independent format (MIF): dictionaries of designs, and objects of a design.
//
// A design is a record layout: a name and an ordered list of typed, named fields. This host
// knows one field type, "string". A dictionary text is a header followed by designs:
//
//     mif-dictionary 1
//     design "name" {
//       string "field name";
//     }
//
// Tokens are separated by white space (space, tab, CR, LF). Names are in double quotes; inside
// them \\ \" \n \r \t and \u{HEX} (one code point, 1 to 6 hex digits) stand for characters,
// every other character except the controls below U+0020 stands for itself. Writers escape
// every character below U+0020 and U+007F, so a name may be any text, the empty one and NUL
// included. Design names are unique in a dictionary, field names unique in a design.
//
// An object's bytes are self-delimiting and the same on every machine (integers big-endian):
//
//     4 bytes  "MIFO"
//     8 bytes  the total length of the buffer, these 24 header bytes included
//     8 bytes  the design's fingerprint: FNV-1a (64 bits) over the field count and, per field,
//              its type code, the length of its UTF-8 name and that name
//     4 bytes  the number of fields
//     then per field, in design order: 4 bytes length, the value as UTF-8
//
// A reader checks the magic and the length first and then reads no byte past that length.
//
// Failures of the mif_* calls are recorded in their ErrorReport (see host/error.h), so that
// ErrorException::Check raises them; a call that fails returns null or leaves its outputs as
// they were.

struct MifDictionaryData;
struct MifDesignData;
struct MifObjectData;
using MifDictionaryHandle = MifDictionaryData*;  ///< opaque
using MifDesignHandle = MifDesignData*;          ///< opaque
using MifObjectHandle = MifObjectData*;          ///< opaque

/// Decodes a dictionary text. Malformed text records an error and gives null.
HOST_API MifDictionaryHandle mif_DictionaryDecodeFromString(const wchar_t* text,
                                                            ErrorReport* report);
/// Destroys a dictionary and the designs that belong to it (null is allowed).
HOST_API void mif_DictionaryDestroy(MifDictionaryHandle dictionary);
/// The design of that name; it belongs to the dictionary. An unknown name gives null.
HOST_API MifDesignHandle mif_FindDesignByName(MifDictionaryHandle dictionary, const wchar_t* name,
                                              ErrorReport* report);
/// A copy of a design that belongs to the caller (destroy it with mif_DesignDestroy).
HOST_API MifDesignHandle mif_DesignCopy(MifDesignHandle design, ErrorReport* report);
/// Destroys a design copy (null is allowed). A design that belongs to a dictionary is left alone:
/// its dictionary destroys it.
HOST_API void mif_DesignDestroy(MifDesignHandle design);
/// A new object of the design, every field an empty string.
HOST_API MifObjectHandle mif_ObjectAllocate(MifDesignHandle design, ErrorReport* report);
/// Frees *object and sets it to null (null or a null *object is allowed). The design must be the
/// object's; on a mismatch the error is recorded and the object is freed all the same.
HOST_API void mif_ObjectFree(MifObjectHandle* object, MifDesignHandle design,
                             ErrorReport* report);
/// Fills `object` (allocated for `design`) from serialised bytes of that design. `reserved`
/// must be null. Bytes that end too early, go on past their last field, are not MIF object
/// bytes or belong to another design record an error and leave the object as it was.
HOST_API void mif_ConvertToHost(void* reserved, const unsigned char* bytes,
                                MifDesignHandle design, MifObjectHandle object,
                                ErrorReport* report);

/// Read access to designs and objects (a null design has no name and no fields).
HOST_API std::wstring mif_DesignGetName(MifDesignHandle design);
/// The number of fields of a design (0 for null).
HOST_API std::size_t mif_DesignGetFieldCount(MifDesignHandle design);
/// The name of the field at `index` (empty text for null or an index past the end).
HOST_API std::wstring mif_DesignGetFieldName(MifDesignHandle design, std::size_t index);
/// The type name of the field at `index` ("string"; empty text for null or an index past the end).
HOST_API std::wstring mif_DesignGetFieldType(MifDesignHandle design, std::size_t index);
/// The value of the string field at `index`; a wrong design or index records an error.
HOST_API std::wstring mif_ObjectGetString(MifObjectHandle object, MifDesignHandle design,
                                          std::size_t index, ErrorReport* report);

/// Writing, for serialisers (korlin::jsonlib::SerializeMIF): one string field, its name and
/// value as UTF-8 (a byte that is not UTF-8 reads back as its escape, as txt::widen gives it).
struct MifStringField {
  /// The field name.
  std::string_view name;
  /// The field value.
  std::string_view value;
};
/// The dictionary text of one design of string fields named as `fields` are, in order. Two equal
/// names record an error and give empty text.
HOST_API std::wstring mif_WriteStringDesign(const std::wstring& designName,
                                            const std::vector<MifStringField>& fields,
                                            ErrorReport* report);
/// The object bytes of `fields`' values for that design, on the host heap (msc_HeapFree), their
/// number in *length. A value too long for the format records an error and gives null.
HOST_API unsigned char* mif_WriteStringObject(const std::vector<MifStringField>& fields,
                                              unsigned long* length, ErrorReport* report);

/// Holds a dictionary handle and destroys the dictionary when it goes.
class HOST_API MifDictionary {
 public:
  /// Takes ownership of `handle` (null: holds nothing).
  explicit MifDictionary(MifDictionaryHandle handle = nullptr) : handle_(handle) {}
  MifDictionary(const MifDictionary&) = delete;
  MifDictionary& operator=(const MifDictionary&) = delete;
  /// The dictionary passes to the new holder; the moved-from holder holds nothing.
  MifDictionary(MifDictionary&& other) noexcept;
  /// The dictionary passes to the new holder; the moved-from holder holds nothing.
  MifDictionary& operator=(MifDictionary&& other) noexcept;
  ~MifDictionary();
  /// The handle, still owned by this holder (null when it holds nothing).
  MifDictionaryHandle get() const { return handle_; }
  /// The handle, still owned by this holder (null when it holds nothing).
  operator MifDictionaryHandle() const { return handle_; }  // NOLINT: passes to mif_* calls

 private:
  MifDictionaryHandle handle_;
};

/// Holds a design copy (from mif_DesignCopy) and destroys it when it goes.
class HOST_API MifDesign {
 public:
  /// Takes ownership of `handle` (null: holds nothing).
  explicit MifDesign(MifDesignHandle handle = nullptr) : handle_(handle) {}
  MifDesign(const MifDesign&) = delete;
  MifDesign& operator=(const MifDesign&) = delete;
  /// The design passes to the new holder; the moved-from holder holds nothing.
  MifDesign(MifDesign&& other) noexcept;
  /// The design passes to the new holder; the moved-from holder holds nothing.
  MifDesign& operator=(MifDesign&& other) noexcept;
  ~MifDesign();
  /// The handle, still owned by this holder (null when it holds nothing).
  MifDesignHandle get() const { return handle_; }
  /// The handle, still owned by this holder (null when it holds nothing).
  operator MifDesignHandle() const { return handle_; }  // NOLINT: passes to mif_* calls

 private:
  MifDesignHandle handle_;
};

/// A MIF object with its own copy of its design. Constructed from a design handle it copies the
/// design and allocates an object for it, raising ErrorException when either fails; constructed
/// from null it holds neither. Destroying it frees the object and the design copy.
class HOST_API MifObject {
 public:
  /// See the class description; raises ErrorException when the design cannot be copied or
  /// the object cannot be allocated.
  explicit MifObject(MifDesignHandle design);
  MifObject(const MifObject&) = delete;
  MifObject& operator=(const MifObject&) = delete;
  ~MifObject();

  /// The object's own design copy (owned by the object; null when constructed from null).
  MifDesignHandle GetDesign() const { return design_.get(); }
  /// The object handle (owned by the object; null when constructed from null).
  MifObjectHandle GetObject() const { return object_; }

  /// Read access: the fields in design order.
  std::size_t GetFieldCount() const;
  /// The name of the field at `index` (empty text for an index past the end).
  std::wstring GetFieldName(std::size_t index) const;
  std::wstring GetString(std::size_t index) const;  ///< raises ErrorException on a bad index
  /// Every field as (name, value), in design order.
  std::vector<std::pair<std::wstring, std::wstring>> GetStringFields() const;

 private:
  MifDesign design_;
  MifObjectHandle object_ = nullptr;
};

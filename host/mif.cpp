// The machine-independent format: dictionary texts, designs, objects and their bytes. The
// format itself is described in host/common.h.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/common.h"
#include "host/detail/mifwrite.h"
#include "host/detail/utf8.h"
#include "host/error.h"

// The records behind the opaque handles.
enum class MifFieldType : unsigned char { kString = 1 };

namespace {

// A list of wide texts in one buffer, so that a design or object of many fields takes a few
// allocations rather than one per field, and copies as a few blocks.
class TextList {
 public:
  std::size_t size() const { return ends_.size(); }
  // A text starts where the one before it ends: with ends_ {3, 5}, text 1 is characters 3 and 4.
  // The view points into chars_, so it must not be used after chars_ has grown. The index must be
  // below size().
  std::wstring_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::wstring_view(chars_.data() + start, ends_[i] - start);
  }
  // The buffer to append the next text to; End() closes it.
  std::wstring& chars() { return chars_; }
  // Everything appended since the previous End() becomes one text, so a text may be built in
  // several appends.
  void End() { ends_.push_back(chars_.size()); }
  // Closes the next text at `end` in chars(), for a writer that sizes chars() itself.
  void EndAt(std::size_t end) { ends_.push_back(end); }
  void Reserve(std::size_t texts, std::size_t chars) {
    ends_.reserve(texts);
    chars_.reserve(chars);
  }
  // `count` empty texts.
  void AssignEmpty(std::size_t count) {
    // With no characters and all ends at 0, each of the texts spans 0 to 0.
    chars_.clear();
    ends_.assign(count, 0);
  }
  void swap(TextList& other) noexcept {
    chars_.swap(other.chars_);
    ends_.swap(other.ends_);
  }

 private:
  std::wstring chars_;
  std::vector<std::size_t> ends_;  // where each text ends in chars_
};

}  // namespace

// Types and names run in parallel, so both must grow together. The fingerprint covers them and has
// to be computed after the last field is added.
struct MifDesignData {
  std::wstring name;
  std::vector<MifFieldType> types;  // one per field
  TextList names;                   // one per field
  std::uint64_t fingerprint = 0;
  // Set for designs made by the parser, which die with their dictionary; mif_DesignDestroy leaves
  // those alone. mif_DesignCopy clears it, so the copy belongs to the caller.
  bool ownedByDictionary = false;
};

// The pointers in byName refer to the heap records held by designs. Those records do not move when
// the vector grows, so the pointers stay valid as long as the dictionary.
struct MifDictionaryData {
  std::vector<std::unique_ptr<MifDesignData>> designs;
  std::unordered_map<std::wstring, MifDesignData*> byName;
};

struct MifObjectData {
  // Taken from the design at allocation. It is how a later call recognises the design, since the
  // object keeps no pointer to it.
  std::uint64_t fingerprint = 0;
  TextList values;  // one per field of the design
};

namespace {

// Messages recorded in the error report.
const char* const kNullText = "no dictionary text given";
// This message and those down to kDuplicateField are raised through DictionaryParser::Fail, which
// adds the line number to them.
const char* const kBadHeader = "the dictionary text does not start with \"mif-dictionary 1\"";
const char* const kExpectedDesign = "expected \"design\"";
const char* const kExpectedName = "expected a name in double quotes";
const char* const kUnterminatedName = "a name is not closed by a double quote";
const char* const kControlInName = "a control character stands unescaped in a name";
const char* const kBadEscape = "a name holds an unknown or malformed escape";
const char* const kExpectedOpen = "expected \"{\" after the design name";
const char* const kExpectedSemicolon = "expected \";\" after the field name";
const char* const kUnknownType = "unknown field type (this host knows \"string\")";
const char* const kUnexpectedEnd = "the dictionary text ends inside a design";
const char* const kDuplicateDesign = "two designs have the same name";
const char* const kDuplicateField = "two fields of a design have the same name";
const char* const kNullDictionary = "no dictionary given";
const char* const kNullName = "no design name given";
const char* const kUnknownDesign = "the dictionary has no design of that name";
const char* const kNullDesign = "no design given";
const char* const kOutOfMemory = "out of memory";
const char* const kNullObjectAddress = "no object address given";
const char* const kNullObject = "no object given";
const char* const kObjectNotOfDesign = "the object was not allocated for this design";
const char* const kReservedNotNull = "the reserved argument must be null";
const char* const kNullBytes = "no bytes given";
const char* const kNotObjectBytes = "the bytes are not MIF object bytes";
const char* const kLengthBelowHeader = "the bytes' length is shorter than their header";
const char* const kBytesOfOtherDesign = "the bytes belong to another design";
const char* const kBytesTruncated = "the bytes end before their last field";
const char* const kBytesExtra = "the bytes go on past their last field";
const char* const kBadFieldIndex = "no field at that index";
const char* const kDuplicateWrittenField = "two fields have the same name";
const char* const kValueTooLong = "a value is too long for the format";

const char kMagic[4] = {'M', 'I', 'F', 'O'};
// The header is 4 bytes of magic, 8 of total length, 8 of fingerprint and 4 of field count: 4 + 8
// + 8 + 4 = 24. Writer and reader use the offsets 0, 4, 12 and 20, which must change together with
// this size.
constexpr std::size_t kHeaderSize = 24;
constexpr wchar_t kStringTypeName[] = L"string";
constexpr std::size_t kFirstFieldRoom = 8;  // fields a parsed design has room for at first

using namespace std::string_view_literals;

// ---- fingerprints ----

class Fnv1a {
 public:
  // The xor comes before the multiplication, as FNV-1a demands; the other order gives different
  // hashes. The product wraps modulo 2^64 by the rules of unsigned arithmetic.
  void Byte(unsigned char b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  // The most significant byte goes first, whatever the byte order of the machine, so fingerprints
  // agree between machines: 258 is hashed as 0, 0, 1, 2.
  void U32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<unsigned char>(v >> shift));
  }
  void Bytes(const std::string& s) {
    for (char c : s) Byte(static_cast<unsigned char>(c));
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Over the names in their UTF-8 form, so that writer and reader agree whatever the text.
class FingerprintBuilder {
 public:
  // The field count is hashed before the fields. Each Field() call must then follow in field
  // order, because the hash depends on the order.
  explicit FingerprintBuilder(std::size_t fieldCount) {
    h_.U32(static_cast<std::uint32_t>(fieldCount));
  }
  void Field(MifFieldType type, std::string_view utf8Name) {
    h_.Byte(static_cast<unsigned char>(type));
    // The length in front of the bytes keeps neighbouring names apart: without it, the end of one
    // name could not be told from the start of the next entry.
    h_.U32(static_cast<std::uint32_t>(utf8Name.size()));
    for (char c : utf8Name) h_.Byte(static_cast<unsigned char>(c));
  }
  // The same for a wide name, encoded on the way.
  void Field(MifFieldType type, std::wstring_view name) {
    // The size is hashed before the bytes, so a first pass has to measure the encoded name. Both
    // overloads must feed the same sequence, since the writer hashes UTF-8 names and the parser
    // wide ones.
    std::size_t size = 0;
    for (wchar_t ch : name) size += host_utf8::EncodedSize(ch);
    h_.Byte(static_cast<unsigned char>(type));
    h_.U32(static_cast<std::uint32_t>(size));
    // A UTF-8 sequence has at most four bytes.
    char bytes[4];
    for (wchar_t ch : name) {
      const char* const end = host_utf8::EncodeChar(ch, bytes);
      for (const char* b = bytes; b != end; ++b) h_.Byte(static_cast<unsigned char>(*b));
    }
  }
  std::uint64_t value() const { return h_.value(); }

 private:
  Fnv1a h_;
};

// The design's own name is left out, so two designs with the same fields in the same order have
// equal fingerprints, and objects and bytes of one are accepted for the other.
std::uint64_t Fingerprint(const MifDesignData& design) {
  FingerprintBuilder h(design.types.size());
  for (std::size_t i = 0; i < design.types.size(); ++i) h.Field(design.types[i], design.names[i]);
  return h.value();
}

// Finds repeated names among names numbered 0, 1, 2... as they are added, without copying them:
// an open-addressing table of name numbers, compared through `nameAt`, which gives the name of a
// number (so the names may move while they are added, as strings in a growing vector do).
class RepeatFinder {
 public:
  // The table gets at least 16 slots and at least twice the expected number, doubled so that it
  // stays a power of two: 20 expected names give 64 slots.
  explicit RepeatFinder(std::size_t expected = 0) {
    std::size_t size = 16;
    while (size < 2 * expected) size *= 2;
    hashes_.reserve(size / 2);
    Rehash(size);
  }

  // Adds `name` as the next number; false when an equal name was added before.
  template <typename View, typename NameAt>
  bool Add(View name, NameAt nameAt) {
    const std::size_t hash = std::hash<View>()(name);
    // The table is kept at most half full, so a free slot exists and the probe below ends. With 16
    // slots, the ninth name gives 9 * 2 = 18, and the table grows to 32 first.
    if ((hashes_.size() + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      const std::uint32_t number = slots_[i] - 1;
      // The stored hash is compared first, so a name is fetched through nameAt just when the
      // hashes agree.
      if (hashes_[number] == hash && View(nameAt(number)) == name) return false;
    }
    // The new name's number is the count of names before it, so callers must append names to their
    // own list in the same order as they add them here.
    hashes_.push_back(hash);
    // After the push the count is number + 1, which keeps 0 free to mean an empty slot.
    slots_[i] = static_cast<std::uint32_t>(hashes_.size());
    return true;
  }

 private:
  // Slots are filled again from the stored hashes, without looking at the names. No comparison is
  // needed, because the names already added are known to differ.
  void Rehash(std::size_t size) {
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t number = 0; number < hashes_.size(); ++number) {
      std::size_t i = hashes_[number] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(number + 1);
    }
  }

  std::vector<std::size_t> hashes_;
  std::vector<std::uint32_t> slots_;  // number + 1, 0 when free; a power of two long
};

// ---- big-endian integers ----

void PutU32(unsigned char* p, std::uint32_t v) {
  // The lowest byte is written last in memory while v shifts down: 0x01020304 is stored as 01 02
  // 03 04.
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}
void PutU64(unsigned char* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}
// Reading byte by byte needs no alignment of p and does not depend on the machine's byte order.
std::uint32_t GetU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t GetU64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// ---- dictionary text ----

bool NeedsEscape(wchar_t c) {
  // The cast to unsigned matters where wchar_t is signed: a negative value would otherwise pass as
  // a control character. 0x7F is escaped on writing although the parser also accepts it unescaped.
  return c == L'\\' || c == L'"' || static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F;
}

// Where a dictionary text goes: CountSink counts its characters, PointerSink writes them into
// storage of that size.
// An ASCII run (std::string_view) stands for the same characters widened.
struct CountSink {
  std::size_t size = 0;
  void Put(wchar_t) { ++size; }
  void Put(std::wstring_view text) { size += text.size(); }
  void Put(std::string_view ascii) { size += ascii.size(); }
};
struct PointerSink {
  // The next place to write. Nothing here checks for the end of the storage, so the same Write()
  // call must have been measured with CountSink before.
  wchar_t* p;
  void Put(wchar_t c) { *p++ = c; }
  void Put(std::wstring_view text) { p = std::copy(text.begin(), text.end(), p); }
  void Put(std::string_view ascii) { p = std::copy(ascii.begin(), ascii.end(), p); }
};

// `name` is wide text, or ASCII text as std::string_view.
template <typename Sink, typename Char>
void PutQuoted(Sink& out, std::basic_string_view<Char> name) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  out.Put(L'"');
  const Char* p = name.data();
  const Char* const end = p + name.size();
  while (p != end) {
    // Characters that need no escape are collected into a run and put in one block; each round
    // then handles the one character that ended the run.
    const Char* run = p;
    while (p != end && !NeedsEscape(static_cast<wchar_t>(*p))) ++p;
    out.Put(std::basic_string_view<Char>(run, static_cast<std::size_t>(p - run)));
    if (p == end) break;
    const auto c = static_cast<wchar_t>(*p++);
    switch (c) {
      case L'\\': out.Put(L"\\\\"sv); break;
      case L'"': out.Put(L"\\\""sv); break;
      case L'\n': out.Put(L"\\n"sv); break;
      case L'\r': out.Put(L"\\r"sv); break;
      case L'\t': out.Put(L"\\t"sv); break;
      default: {
        auto v = static_cast<std::uint32_t>(c);
        out.Put(L"\\u{"sv);
        if (v >= 0x10) out.Put(kHex[(v >> 4) & 0xF]);
        out.Put(kHex[v & 0xF]);
        out.Put(L'}');
      }
    }
  }
  out.Put(L'"');
}

// Writes the dictionary text of one design of string fields: first the names are checked for
// repeats, then the text is measured and written, so that it can go into storage of its exact
// size.
class StringDesignWriter {
 public:
  // Records an error and gives false when two names are equal. Comparing the bytes is comparing
  // the names as a reader decodes them: distinct bytes decode to distinct texts (a byte that is
  // not UTF-8 is kept as an escape, see host/detail/utf8.h).
  bool Prepare(const std::vector<MifStringField>& fields, ErrorReport* report) {
    // The views in names_ point into the strings of fields, so the fields must stay alive and
    // unchanged until the last Write().
    names_.reserve(fields.size());
    RepeatFinder seen(fields.size());
    const auto nameAt = [this](std::size_t i) { return names_[i]; };
    for (const MifStringField& f : fields) {
      // The name goes into names_ before Add(), so that its index there equals the number the
      // finder gives it.
      names_.push_back(f.name);
      if (!seen.Add(f.name, nameAt)) {
        err_Report(report, "mif_WriteStringDesign", kDuplicateWrittenField);
        return false;
      }
    }
    return true;
  }

  // Counting runs the same Write() as the real output, so size and text cannot drift apart when
  // the layout is changed. No room for a terminating zero is included.
  std::size_t Size(std::wstring_view designName) const {
    CountSink count;
    Write(count, designName);
    return count.size;
  }

  template <typename Sink>
  void Write(Sink& out, std::wstring_view designName) const {
    // A design D with the field a gives the line mif-dictionary 1, then design "D" {, then string
    // "a"; indented by two spaces, and a closing brace, each line ended by a newline.
    // DictionaryParser must be able to read whatever is written here.
    out.Put(L"mif-dictionary 1\ndesign "sv);
    PutQuoted(out, designName);
    out.Put(L" {\n"sv);
    std::wstring name;  // reused from field to field
    for (std::string_view utf8 : names_) {
      out.Put(L"  string "sv);
      if (host_utf8::IsAscii(utf8.data(), utf8.data() + utf8.size())) {
        PutQuoted(out, utf8);  // the bytes are the characters
      } else {
        // Other names have to be decoded to wide characters first, since the sink widens a narrow
        // run byte by byte.
        host_utf8::DecodeAssign(name, utf8.data(), utf8.data() + utf8.size());
        PutQuoted(out, std::wstring_view(name));
      }
      out.Put(L";\n"sv);
    }
    out.Put(L"}\n"sv);
  }

 private:
  std::vector<std::string_view> names_;
};

class DictionaryParser {
 public:
  // The text must end with a zero character, which is where parsing stops. It is not copied, so it
  // has to outlive the parser.
  DictionaryParser(const wchar_t* text, ErrorReport* report)
      : p_(text), end_(text + std::wcslen(text)), report_(report) {}

  // Reads the header and then designs until the text runs out. The first error records a message
  // and returns null, and the dictionary built so far is destroyed with its local owner.
  std::unique_ptr<MifDictionaryData> Parse() {
    auto dict = std::make_unique<MifDictionaryData>();
    // The second Word() runs just when the first one matched, so the two words are read in order.
    if (Word() != L"mif-dictionary"sv || Word() != L"1"sv) return Fail(kBadHeader);
    for (;;) {
      SkipSpace();
      // The text may end here, between designs; a header with no design after it is therefore a
      // valid, empty dictionary.
      if (p_ == end_) return dict;
      if (Word() != L"design"sv) return Fail(kExpectedDesign);
      auto design = std::make_unique<MifDesignData>();
      design->ownedByDictionary = true;
      // Room for a few fields at once, so that a small design does not grow step by step.
      design->types.reserve(kFirstFieldRoom);
      design->names.Reserve(kFirstFieldRoom, kFirstFieldRoom * 16);
      if (!Quoted(design->name)) return nullptr;
      SkipSpace();
      if (p_ == end_ || *p_ != L'{') return Fail(kExpectedOpen);
      ++p_;
      // A new finder for each design, so different designs may use the same field names.
      RepeatFinder names;
      // The name is looked up afresh at each call, because the buffer behind design->names may
      // have moved since the previous field.
      const auto nameAt = [&design](std::size_t i) { return design->names[i]; };
      for (;;) {
        SkipSpace();
        if (p_ == end_) return Fail(kUnexpectedEnd);
        if (*p_ == L'}') {
          ++p_;
          break;
        }
        if (Word() != kStringTypeName) return Fail(kUnknownType);
        // The name is appended straight to the shared buffer and stays open until End(). On an
        // error the whole design is dropped, so the open rest does not matter.
        if (!Quoted(design->names.chars())) return nullptr;
        SkipSpace();
        if (p_ == end_ || *p_ != L';') return Fail(kExpectedSemicolon);
        ++p_;
        // The text must be closed before the repeat check, which reads it back as the last entry
        // of names.
        design->names.End();
        design->types.push_back(MifFieldType::kString);
        if (!names.Add(design->names[design->names.size() - 1], nameAt))
          return Fail(kDuplicateField);
      }
      // Done once the field list is complete and before the design can be reached from outside;
      // objects take their fingerprint from here.
      design->fingerprint = Fingerprint(*design);
      // The map entry is made first, because design is null after the move below. The record
      // itself stays at its address, so the raw pointer remains valid. emplace inserts nothing
      // when the name is taken.
      if (!dict->byName.emplace(design->name, design.get()).second) return Fail(kDuplicateDesign);
      dict->designs.push_back(std::move(design));
    }
  }

 private:
  // The line is where the parser stands now, after any skipped space: a missing semicolon is
  // reported on the line of the next token. err_Report copies the text, so a local string will do.
  std::unique_ptr<MifDictionaryData> Fail(const char* message) {
    std::string text = std::string(message) + " (line " + std::to_string(line_) + ")";
    err_Report(report_, "mif_DictionaryDecodeFromString", text.c_str());
    return nullptr;
  }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == L' ' || *p_ == L'\t' || *p_ == L'\r' || *p_ == L'\n')) {
      // Counting lines here is enough, because an unescaped newline inside quotes is an error and
      // no other token can contain one.
      if (*p_ == L'\n') ++line_;
      ++p_;
    }
  }

  static bool IsWordChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'_';
  }

  // Gives an empty view and does not move past the character when the next one cannot belong to a
  // word; the callers' comparisons then fail. The view points into the parsed text.
  std::wstring_view Word() {
    SkipSpace();
    const wchar_t* start = p_;
    while (p_ != end_ && IsWordChar(*p_)) ++p_;
    return std::wstring_view(start, static_cast<std::size_t>(p_ - start));
  }

  static int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  }

  // Appends to out without clearing it, which is what lets field names share one buffer. On
  // failure out may hold part of the name.
  bool Quoted(std::wstring& out) {
    SkipSpace();
    // The comma operator records the error through Fail() and then returns false, as Fail() itself
    // returns a null dictionary pointer.
    if (p_ == end_ || *p_ != L'"') return Fail(kExpectedName), false;
    ++p_;
    for (;;) {
      const wchar_t* run = p_;
      // The run ends at a quote, a backslash, a control character or the end of the text, and goes
      // to out in one block.
      while (p_ != end_ && *p_ != L'"' && *p_ != L'\\' && static_cast<std::uint32_t>(*p_) >= 0x20)
        ++p_;
      out.append(run, p_);
      if (p_ == end_) return Fail(kUnterminatedName), false;
      wchar_t c = *p_++;
      if (c == L'"') return true;
      if (static_cast<std::uint32_t>(c) < 0x20) return Fail(kControlInName), false;
      if (c != L'\\') {
        out.push_back(c);
        continue;
      }
      if (p_ == end_) return Fail(kUnterminatedName), false;
      wchar_t e = *p_++;
      switch (e) {
        case L'\\': out.push_back(L'\\'); break;
        case L'"': out.push_back(L'"'); break;
        case L'n': out.push_back(L'\n'); break;
        case L'r': out.push_back(L'\r'); break;
        case L't': out.push_back(L'\t'); break;
        case L'u': {
          if (p_ == end_ || *p_ != L'{') return Fail(kBadEscape), false;
          ++p_;
          std::uint32_t v = 0;
          int digits = 0;
          while (p_ != end_ && HexDigit(*p_) >= 0 && digits < 6) {
            v = (v << 4) | static_cast<std::uint32_t>(HexDigit(*p_++));
            ++digits;
          }
          // Values above 0x10FFFF and the surrogates 0xD800 to 0xDFFF are refused, since neither
          // are Unicode scalar values.
          if (digits == 0 || p_ == end_ || *p_ != L'}' || v > 0x10FFFF ||
              (v >= 0xD800 && v <= 0xDFFF))
            return Fail(kBadEscape), false;
          ++p_;
          out.push_back(static_cast<wchar_t>(v));
          break;
        }
        default: return Fail(kBadEscape), false;
      }
    }
  }

  const wchar_t* p_;
  const wchar_t* end_;
  ErrorReport* report_;
  long line_ = 1;
};

// Owns a block on the host heap until released.
struct HeapFree {
  void operator()(unsigned char* p) const { msc_HeapFree(p); }
};

}  // namespace

MifDictionaryHandle mif_DictionaryDecodeFromString(const wchar_t* text, ErrorReport* report) {
  if (text == nullptr) {
    err_Report(report, "mif_DictionaryDecodeFromString", kNullText);
    return nullptr;
  }
  // Ownership passes to the caller, who ends it with mif_DictionaryDestroy. A failed parse gives
  // null, with the reason in the report.
  return DictionaryParser(text, report).Parse().release();
}

void mif_DictionaryDestroy(MifDictionaryHandle dictionary) {
  // The owner deletes the dictionary together with its designs, so handles from
  // mif_FindDesignByName are dangling afterwards. A null handle does nothing.
  std::unique_ptr<MifDictionaryData> owned(dictionary);
}

MifDesignHandle mif_FindDesignByName(MifDictionaryHandle dictionary, const wchar_t* name,
                                     ErrorReport* report) {
  if (dictionary == nullptr) {
    err_Report(report, "mif_FindDesignByName", kNullDictionary);
    return nullptr;
  }
  if (name == nullptr) {
    err_Report(report, "mif_FindDesignByName", kNullName);
    return nullptr;
  }
  auto it = dictionary->byName.find(name);
  if (it == dictionary->byName.end()) {
    err_Report(report, "mif_FindDesignByName", kUnknownDesign);
    return nullptr;
  }
  // The design still belongs to the dictionary. A caller that needs it for longer takes
  // mif_DesignCopy.
  return it->second;
}

MifDesignHandle mif_DesignCopy(MifDesignHandle design, ErrorReport* report) {
  if (design == nullptr) {
    err_Report(report, "mif_DesignCopy", kNullDesign);
    return nullptr;
  }
  try {
    // The fingerprint is copied too, so an object allocated for the original also fits the copy,
    // and the copy outlives the dictionary.
    auto copy = std::make_unique<MifDesignData>(*design);
    copy->ownedByDictionary = false;
    return copy.release();
  } catch (const std::bad_alloc&) {
    err_Report(report, "mif_DesignCopy", kOutOfMemory);
    return nullptr;
  }
}

void mif_DesignDestroy(MifDesignHandle design) {
  if (design == nullptr || design->ownedByDictionary) return;
  std::unique_ptr<MifDesignData> owned(design);
}

MifObjectHandle mif_ObjectAllocate(MifDesignHandle design, ErrorReport* report) {
  if (design == nullptr) {
    err_Report(report, "mif_ObjectAllocate", kNullDesign);
    return nullptr;
  }
  try {
    auto object = std::make_unique<MifObjectData>();
    object->fingerprint = design->fingerprint;
    // Every field starts as an empty text, so the object matches its design in field count and can
    // be read before mif_ConvertToHost fills it.
    object->values.AssignEmpty(design->types.size());
    return object.release();
  } catch (const std::bad_alloc&) {
    err_Report(report, "mif_ObjectAllocate", kOutOfMemory);
    return nullptr;
  }
}

// Compares content rather than addresses, so a copy of the design is accepted. The count is
// compared as well, because callers use one index for both the design's fields and the object's
// values.
static bool ObjectOfDesign(const MifObjectData* object, const MifDesignData* design) {
  return object->fingerprint == design->fingerprint &&
         object->values.size() == design->types.size();
}

void mif_ObjectFree(MifObjectHandle* object, MifDesignHandle design, ErrorReport* report) {
  if (object == nullptr) {
    err_Report(report, "mif_ObjectFree", kNullObjectAddress);
    return;
  }
  if (*object == nullptr) return;
  // A missing or wrong design is recorded as a failure, but the object is freed and the caller's
  // handle set to null all the same; a second call then returns early.
  if (design == nullptr) {
    err_Report(report, "mif_ObjectFree", kNullDesign);
  } else if (!ObjectOfDesign(*object, design)) {
    err_Report(report, "mif_ObjectFree", kObjectNotOfDesign);
  }
  std::unique_ptr<MifObjectData> owned(*object);
  *object = nullptr;
}

void mif_ConvertToHost(void* reserved, const unsigned char* bytes, MifDesignHandle design,
                       MifObjectHandle object, ErrorReport* report) {
  static const char* const kFn = "mif_ConvertToHost";
  if (reserved != nullptr) return err_Report(report, kFn, kReservedNotNull);
  if (bytes == nullptr) return err_Report(report, kFn, kNullBytes);
  if (design == nullptr) return err_Report(report, kFn, kNullDesign);
  if (object == nullptr) return err_Report(report, kFn, kNullObject);
  if (!ObjectOfDesign(object, design)) return err_Report(report, kFn, kObjectNotOfDesign);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return err_Report(report, kFn, kNotObjectBytes);
  const std::uint64_t length = GetU64(bytes + 4);
  // A length of at least 24 also keeps length - pos from wrapping below zero in the loop, where
  // pos starts at 24.
  if (length < kHeaderSize) return err_Report(report, kFn, kLengthBelowHeader);
  // From here on no byte at or past `length` is read.
  if (GetU64(bytes + 12) != design->fingerprint ||
      GetU32(bytes + 20) != design->types.size())
    return err_Report(report, kFn, kBytesOfOtherDesign);
  const std::size_t count = design->types.size();
  // First the field lengths are checked against the whole length, and summed: every value byte
  // gives at most one character, so the characters go into one buffer of that size.
  std::uint64_t pos = kHeaderSize;
  std::uint64_t valueBytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The bytes left are compared, rather than a sum with the length. pos does not exceed length
    // at this point, so the unsigned subtraction cannot wrap. One field of 5 bytes needs 24 + 4 +
    // 5 = 33.
    if (length - pos < 4) return err_Report(report, kFn, kBytesTruncated);
    std::uint32_t size = GetU32(bytes + pos);
    pos += 4;
    if (length - pos < size) return err_Report(report, kFn, kBytesTruncated);
    pos += size;
    valueBytes += size;
  }
  // The fields must fill the stated length exactly; a shorter sum means that bytes follow the last
  // field.
  if (pos != length) return err_Report(report, kFn, kBytesExtra);

  // Decoding goes into a local list that is swapped in at the end, so the object keeps its old
  // values when an allocation throws on the way.
  TextList values;
  values.Reserve(count, 0);
  std::wstring& chars = values.chars();
  chars.resize(static_cast<std::size_t>(valueBytes));
  std::size_t used = 0;
  pos = kHeaderSize;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t size = GetU32(bytes + pos);
    pos += 4;
    const char* text = reinterpret_cast<const char*>(bytes + pos);
    // DecodeInto gives the number of characters written, which can be below the number of bytes:
    // two bytes for one accented letter advance used by 1 but pos by 2.
    used += host_utf8::DecodeInto(text, text + size, &chars[used]);
    values.EndAt(used);
    pos += size;
  }
  // Cuts off the room that multi-byte characters left over; the ends already recorded are at most
  // used.
  chars.resize(used);
  object->values.swap(values);
}

std::wstring mif_DesignGetName(MifDesignHandle design) {
  return design ? design->name : std::wstring();
}

std::size_t mif_DesignGetFieldCount(MifDesignHandle design) {
  return design ? design->types.size() : 0;
}

std::wstring mif_DesignGetFieldName(MifDesignHandle design, std::size_t index) {
  // A null design and an index out of range both give an empty text and record nothing, so the
  // caller cannot tell them from an empty name.
  if (design == nullptr || index >= design->types.size()) return std::wstring();
  return std::wstring(design->names[index]);
}

std::wstring mif_DesignGetFieldType(MifDesignHandle design, std::size_t index) {
  if (design == nullptr || index >= design->types.size()) return std::wstring();
  // string is the one field type the parser accepts, so the type need not be looked up.
  return kStringTypeName;
}

std::wstring mif_ObjectGetString(MifObjectHandle object, MifDesignHandle design,
                                 std::size_t index, ErrorReport* report) {
  static const char* const kFn = "mif_ObjectGetString";
  if (object == nullptr) return err_Report(report, kFn, kNullObject), std::wstring();
  if (design == nullptr) return err_Report(report, kFn, kNullDesign), std::wstring();
  // This check makes the object's value count equal to the design's field count, so the index test
  // that follows holds for both.
  if (!ObjectOfDesign(object, design))
    return err_Report(report, kFn, kObjectNotOfDesign), std::wstring();
  if (index >= object->values.size()) return err_Report(report, kFn, kBadFieldIndex), std::wstring();
  return std::wstring(object->values[index]);
}

std::wstring mif_WriteStringDesign(const std::wstring& designName,
                                   const std::vector<MifStringField>& fields,
                                   ErrorReport* report) {
  StringDesignWriter writer;
  // An empty result means failure: a successful text has at least the header line.
  if (!writer.Prepare(fields, report)) return std::wstring();
  // The string is created at its exact final size and then filled in place through a raw pointer.
  std::wstring out(writer.Size(designName), L'\0');
  PointerSink sink{&out[0]};
  writer.Write(sink, designName);
  return out;
}

namespace host_mif {

// Null has two causes: a repeated name, which is recorded in the report, and a failed allocation,
// which is not. SerializeMIF therefore checks the report and then the pointer.
wchar_t* WriteStringDesignOnHeap(const std::wstring& designName,
                                 const std::vector<MifStringField>& fields, ErrorReport* report) {
  StringDesignWriter writer;
  if (!writer.Prepare(fields, report)) return nullptr;
  const std::size_t size = writer.Size(designName);
  // One character more than measured, zeroed by the allocation, supplies the terminator.
  auto* text = static_cast<wchar_t*>(msc_HeapCalloc(size + 1, sizeof(wchar_t)));
  if (text == nullptr) return nullptr;
  PointerSink sink{text};
  writer.Write(sink, designName);  // the last character stays the terminating zero
  return text;
}

}  // namespace host_mif

unsigned char* mif_WriteStringObject(const std::vector<MifStringField>& fields,
                                     unsigned long* length, ErrorReport* report) {
  static const char* const kFn = "mif_WriteStringObject";
  // Built from the UTF-8 names just as the parser builds it from the decoded ones, so the bytes
  // match the design that mif_WriteStringDesign writes for the same fields. Repeated names are not
  // looked for here.
  FingerprintBuilder fingerprint(fields.size());
  std::uint64_t total = kHeaderSize;
  for (const MifStringField& f : fields) {
    // The length of a value is stored in 32 bits; a larger one would be cut off in PutU32.
    if (f.value.size() > 0xFFFFFFFFu) return err_Report(report, kFn, kValueTooLong), nullptr;
    fingerprint.Field(MifFieldType::kString, f.name);
    // One field with the value abc makes 24 + 4 + 3 = 31 bytes. Names are not stored in the bytes,
    // just hashed into the fingerprint.
    total += 4 + f.value.size();
  }
  std::unique_ptr<unsigned char, HeapFree> buffer(
      static_cast<unsigned char*>(msc_HeapCalloc(static_cast<std::size_t>(total), 1)));
  if (!buffer) return err_Report(report, kFn, kOutOfMemory), nullptr;
  unsigned char* p = buffer.get();
  std::memcpy(p, kMagic, sizeof kMagic);
  PutU64(p + 4, total);
  PutU64(p + 12, fingerprint.value());
  PutU32(p + 20, static_cast<std::uint32_t>(fields.size()));
  p += kHeaderSize;
  for (const MifStringField& f : fields) {
    PutU32(p, static_cast<std::uint32_t>(f.value.size()));
    p += 4;
    // An empty value is its length field alone, and nothing is copied for it.
    if (!f.value.empty()) std::memcpy(p, f.value.data(), f.value.size());
    p += f.value.size();
  }
  // The length may be left out by passing null, since the header holds it as well.
  if (length) *length = static_cast<unsigned long>(total);
  return buffer.release();
}

// ---- holders ----

MifDictionary::MifDictionary(MifDictionary&& other) noexcept : handle_(other.handle_) {
  // The source gives up its handle; otherwise both destructors would destroy the same dictionary.
  other.handle_ = nullptr;
}
MifDictionary& MifDictionary::operator=(MifDictionary&& other) noexcept {
  // Without this test, assigning a holder to itself would destroy the handle it is about to keep.
  if (this != &other) {
    mif_DictionaryDestroy(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}
MifDictionary::~MifDictionary() { mif_DictionaryDestroy(handle_); }

MifDesign::MifDesign(MifDesign&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}
MifDesign& MifDesign::operator=(MifDesign&& other) noexcept {
  if (this != &other) {
    // The old design is released before the new handle is taken over. For a design owned by a
    // dictionary the call does nothing.
    mif_DesignDestroy(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}
MifDesign::~MifDesign() { mif_DesignDestroy(handle_); }

MifObject::MifObject(MifDesignHandle design) {
  if (design == nullptr) return;
  ErrorException error;
  // The holder keeps its own copy of the design, so it does not depend on the dictionary the
  // handle came from.
  design_ = MifDesign(mif_DesignCopy(design, error.GetErrorReport()));
  error.Check(__LINE__);
  object_ = mif_ObjectAllocate(design_.get(), error.GetErrorReport());
  // When this throws, the destructor of MifObject does not run, but design_ is already constructed
  // and releases the copy.
  error.Check(__LINE__);
}

MifObject::~MifObject() {
  // A destructor must not throw, so the report is filled and dropped instead of being checked.
  ErrorReport ignored;
  // The object goes first, while the design it is checked against still exists; design_ is
  // destroyed after this body.
  mif_ObjectFree(&object_, design_.get(), &ignored);
}

std::size_t MifObject::GetFieldCount() const { return mif_DesignGetFieldCount(design_.get()); }

std::wstring MifObject::GetFieldName(std::size_t index) const {
  return mif_DesignGetFieldName(design_.get(), index);
}

std::wstring MifObject::GetString(std::size_t index) const {
  ErrorException error("host/mif", "MifObject::GetString");
  std::wstring value = mif_ObjectGetString(object_, design_.get(), index, error.GetErrorReport());
  // Raises for a missing object or design and for an index out of range, so an empty result is a
  // real empty value.
  error.Check(__LINE__);
  return value;
}

std::vector<std::pair<std::wstring, std::wstring>> MifObject::GetStringFields() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  const std::size_t count = GetFieldCount();
  // Covers a holder without a design too, as its field count is 0.
  if (count == 0) return out;
  // An object that does not match its design raises what GetString raises, at the first field;
  // otherwise names and values are read straight from the records, checked once for all.
  if (object_ == nullptr || !ObjectOfDesign(object_, design_.get())) GetString(0);
  out.reserve(count);
  // Both lists have count entries after the check above. The views are turned into owned strings,
  // so the result does not depend on this object.
  for (std::size_t i = 0; i < count; ++i)
    out.emplace_back(design_.get()->names[i], object_->values[i]);
  return out;
}

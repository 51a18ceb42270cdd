#pragma once
/// @file
/// Host JSON library: korlin::jsonlib::Value, a JSON value with wide-text names and strings whose
/// object members keep their insertion order, and SerializeMIF, which turns an object of string
/// members into a serialised MIF dictionary, design name and object bytes (see host/common.h,
/// "Machine-independent format").
///
/// Values are stored as UTF-8 JSON (nlohmann::ordered_json) behind a private record; wide text
/// goes in and out through txt::narrow and txt::widen, so any text of Unicode scalar values and
/// of the byte escapes U+DC80 to U+DCFF round-trips (other code points become U+FFFD). Looking a member up by name costs constant
/// time on average, however many members an object has.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/export.h"

namespace korlin {
namespace jsonlib {

class Value;

/// Serialises `value`, an object whose members are all strings (or the empty value, taken as an
/// object without members), as one MIF design with one string field per member, in member
/// order, and the object's bytes for that design. Outputs:
///   *bytes           the object's bytes, on the host heap; release with FreeMIFBytes
///   *length          their number
///   *dictionaryText  a dictionary text holding that design, on the host heap (msc_HeapFree)
///   *designName      the design's name, on the host heap (msc_HeapFree)
/// A member that is not a string (nesting included), or a value that is a string, raises
/// ErrorException; the outputs are then left as they were and nothing is allocated.
HOST_API void SerializeMIF(const Value& value, unsigned char** bytes, unsigned long* length,
                           wchar_t** dictionaryText, wchar_t** designName);

/// Releases the byte buffer of SerializeMIF (null is allowed).
HOST_API void FreeMIFBytes(unsigned char* bytes);

/// The name of the one design in every dictionary SerializeMIF writes.
HOST_API extern const wchar_t* const kSerializedDesignName;

/// The kinds of value. A Value constructed from nullValue (0) is the empty value.
enum ValueType { nullValue = 0, stringValue = 1, objectValue = 2 };

/// A JSON value: the empty value, a string or an object of named members. One value is used
/// by one thread at a time; distinct values may be used on distinct threads at once.
class HOST_API Value {
 public:
  /// The empty value for nullValue, an empty string for stringValue, an object without members
  /// for objectValue.
  Value(ValueType type = nullValue);  // NOLINT(google-explicit-constructor)
  explicit Value(const std::wstring& text);  ///< a string value
  Value(const Value& other);                 ///< a deep copy
  Value& operator=(const Value& other);      ///< replaces this value with a deep copy of `other`
  /// The contents pass to the new value; the moved-from value is the empty value.
  Value(Value&& other);
  /// The contents pass to the new value; the moved-from value is the empty value.
  Value& operator=(Value&& other);
  ~Value();

  /// The member named `name`, created as the empty value at the end of the members when absent.
  /// The empty value becomes an object here, so `value[name] = x` makes `value` non-null.
  /// Raises ErrorException when this value is a string. The reference stays valid while this
  /// value lives and is not itself assigned (an assignment replaces all members).
  Value& operator[](const std::wstring& name);

  bool isNull() const;    ///< the empty value: no member has been created yet
  /// Whether this is a string value.
  bool isString() const;
  /// Whether this is an object (the empty value is not).
  bool isObject() const;

  /// Read access.
  /// The text of a string value; raises ErrorException for any other kind.
  std::wstring asString() const;
  /// The number of members of an object (0 for other kinds).
  std::size_t size() const;
  /// The member names in insertion order (empty for other kinds).
  std::vector<std::wstring> getMemberNames() const;
  /// Whether this is an object with a member named `name`.
  bool isMember(const std::wstring& name) const;
  /// A copy of the member named `name`; the empty value when there is none.
  Value get(const std::wstring& name) const;

  /// The private record that holds the JSON document.
  struct Impl;

 private:
  friend struct Impl;
  friend void SerializeMIF(const Value&, unsigned char**, unsigned long*, wchar_t**, wchar_t**);
  std::unique_ptr<Impl> impl_;
};

}  // namespace jsonlib
}  // namespace korlin

#include "host/json.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "host/common.h"
#include "host/detail/mifwrite.h"
#include "host/error.h"

namespace korlin {
namespace jsonlib {

namespace {

const char* const kSourceFile = "host/json";
const char* const kMemberOfString = "a string value has no members";
const char* const kNotAString = "the value is not a string";
const char* const kNotAnObject = "only an object (or the empty value) can be serialised";
const char* const kMemberNotString = "only string members can be serialised";
const char* const kOutOfMemory = "out of memory";

struct HeapBytes {
  void operator()(unsigned char* p) const { FreeMIFBytes(p); }
};
struct HeapText {
  void operator()(wchar_t* p) const { msc_HeapFree(p); }
};

}  // namespace

const wchar_t* const kSerializedDesignName = L"JsonObject";

// A value holds its kind, its text (UTF-8) when it is a string and its members when it is an
// object. Each member is a Value of its own on the heap, so the reference operator[] gives out
// stays valid while members are added. Objects keep an open-addressing index from member name to
// position, so operator[] costs constant time on average and does not copy the names into a
// second table. Members are never removed, so positions stay put. `parent` is the record of the
// object that holds this value as a member (null for a value of its own), so that a move can tell
// whether the value moved from contains the one moved into.
struct Value::Impl {
  struct Member {
    std::string name;  // UTF-8
    std::size_t hash;
    std::unique_ptr<Value> value;
  };

  ValueType kind = nullValue;
  std::string text;
  std::vector<Member> members;
  std::vector<std::uint32_t> slots;  // position + 1 of a member, 0 when free; a power of two long
  Impl* parent = nullptr;

  static std::size_t Hash(const std::string& name) { return std::hash<std::string>()(name); }

  // The position of the member named `name` (with hash `hash`), or npos.
  std::size_t Find(const std::string& name, std::size_t hash) const {
    if (slots.empty()) return npos;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots[i];
      if (slot == 0) return npos;
      const Member& member = members[slot - 1];
      if (member.hash == hash && member.name == name) return slot - 1;
    }
  }

  void IndexAt(std::size_t position) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = members[position].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(position + 1);
  }

  // Makes room in the index for one more member: at most half of the slots are taken.
  void GrowIndex() {
    if ((members.size() + 1) * 2 <= slots.size()) return;
    slots.assign(std::max<std::size_t>(16, slots.size() * 2), 0);
    for (std::size_t position = 0; position < members.size(); ++position) IndexAt(position);
  }

  // A deep copy of `source`, a value of its own.
  static std::unique_ptr<Impl> Clone(const Impl& source) {
    auto copy = std::make_unique<Impl>();
    copy->kind = source.kind;
    copy->text = source.text;
    copy->slots = source.slots;
    copy->members.reserve(source.members.size());
    for (const Member& member : source.members) {
      auto value = std::make_unique<Value>(*member.value);
      value->impl_->parent = copy.get();
      copy->members.push_back({member.name, member.hash, std::move(value)});
    }
    return copy;
  }

  // Whether `other` is this record or holds it, directly or through members.
  bool IsWithin(const Impl* other) const {
    for (const Impl* p = this; p != nullptr; p = p->parent)
      if (p == other) return true;
    return false;
  }

  const Value* FindMember(const std::wstring& name) const {
    if (kind != objectValue) return nullptr;
    const std::string key = txt::narrow(name);
    const std::size_t position = Find(key, Hash(key));
    return position == npos ? nullptr : members[position].value.get();
  }

  [[noreturn]] static void Raise(const char* function, long line, const char* message) {
    ErrorException error(kSourceFile, function);
    error.Throw(line, message);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

Value::Value(ValueType type) : impl_(std::make_unique<Impl>()) {
  if (type == stringValue || type == objectValue) impl_->kind = type;
}

Value::Value(const std::wstring& text) : impl_(std::make_unique<Impl>()) {
  impl_->kind = stringValue;
  impl_->text = txt::narrow(text);
}

Value::Value(const Value& other) : impl_(Impl::Clone(*other.impl_)) {}

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  // Copied first: `other` may be one of the members replaced here, or hold this value.
  std::unique_ptr<Impl> copy = Impl::Clone(*other.impl_);
  copy->parent = impl_->parent;
  impl_ = std::move(copy);
  return *this;
}

// A value of its own hands over its record (the members move with it) and is left empty; a
// member stays in its object and is copied.
Value::Value(Value&& other)
    : impl_(other.impl_->parent == nullptr ? std::exchange(other.impl_, std::make_unique<Impl>())
                                           : Impl::Clone(*other.impl_)) {}

Value& Value::operator=(Value&& other) {
  if (this == &other) return *this;
  // A value of its own is swapped in, unless it holds this value (which it would then contain).
  if (other.impl_->parent != nullptr || impl_->IsWithin(other.impl_.get()))
    return *this = static_cast<const Value&>(other);
  std::swap(impl_, other.impl_);
  std::swap(impl_->parent, other.impl_->parent);
  return *this;
}

Value::~Value() = default;

Value& Value::operator[](const std::wstring& name) {
  Impl& impl = *impl_;
  if (impl.kind == nullValue) impl.kind = objectValue;
  if (impl.kind != objectValue)
    Impl::Raise("korlin::jsonlib::Value::operator[]", __LINE__, kMemberOfString);
  std::string key = txt::narrow(name);
  const std::size_t hash = Impl::Hash(key);
  std::size_t position = impl.Find(key, hash);
  if (position == Impl::npos) {
    auto member = std::make_unique<Value>();
    member->impl_->parent = &impl;
    impl.GrowIndex();
    position = impl.members.size();
    impl.members.push_back({std::move(key), hash, std::move(member)});
    impl.IndexAt(position);
  }
  return *impl.members[position].value;
}

bool Value::isNull() const { return impl_->kind == nullValue; }
bool Value::isString() const { return impl_->kind == stringValue; }
bool Value::isObject() const { return impl_->kind == objectValue; }

std::wstring Value::asString() const {
  if (impl_->kind != stringValue)
    Impl::Raise("korlin::jsonlib::Value::asString", __LINE__, kNotAString);
  return txt::widen(impl_->text);
}

std::size_t Value::size() const {
  return impl_->kind == objectValue ? impl_->members.size() : 0;
}

std::vector<std::wstring> Value::getMemberNames() const {
  std::vector<std::wstring> names;
  if (impl_->kind != objectValue) return names;
  names.reserve(impl_->members.size());
  for (const Impl::Member& member : impl_->members) names.push_back(txt::widen(member.name));
  return names;
}

bool Value::isMember(const std::wstring& name) const {
  return impl_->FindMember(name) != nullptr;
}

Value Value::get(const std::wstring& name) const {
  const Value* member = impl_->FindMember(name);
  return member ? Value(*member) : Value();
}

void SerializeMIF(const Value& value, unsigned char** bytes, unsigned long* length,
                  wchar_t** dictionaryText, wchar_t** designName) {
  static const char* const kFunction = "korlin::jsonlib::SerializeMIF";
  const Value::Impl& impl = *value.impl_;
  if (impl.kind != nullValue && impl.kind != objectValue)
    Value::Impl::Raise(kFunction, __LINE__, kNotAnObject);
  std::vector<MifStringField> fields;
  fields.reserve(impl.members.size());
  for (const Value::Impl::Member& member : impl.members) {
    const Value::Impl& memberImpl = *member.value->impl_;
    if (memberImpl.kind != stringValue) Value::Impl::Raise(kFunction, __LINE__, kMemberNotString);
    fields.push_back({member.name, memberImpl.text});
  }

  ErrorException error(kSourceFile, kFunction);
  std::unique_ptr<wchar_t, HeapText> text(host_mif::WriteStringDesignOnHeap(
      kSerializedDesignName, fields, error.GetErrorReport()));
  error.Check(__LINE__);
  unsigned long size = 0;
  std::unique_ptr<unsigned char, HeapBytes> buffer(
      mif_WriteStringObject(fields, &size, error.GetErrorReport()));
  error.Check(__LINE__);
  std::unique_ptr<wchar_t, HeapText> name(str_DuplicateW(kSerializedDesignName));
  if (!text || !name) error.Throw(__LINE__, kOutOfMemory);

  *bytes = buffer.release();
  *length = size;
  *dictionaryText = text.release();
  *designName = name.release();
}

void FreeMIFBytes(unsigned char* bytes) { msc_HeapFree(bytes); }

}  // namespace jsonlib
}  // namespace korlin

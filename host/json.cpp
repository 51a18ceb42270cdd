#include "host/json.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/common.h"
#include "host/detail/mifwrite.h"
#include "host/error.h"

namespace korlin {
namespace jsonlib {

namespace {

using Json = nlohmann::ordered_json;
using Object = Json::object_t;

const char* const kSourceFile = "host/json";
const char* const kMemberOfString = "a string value has no members";
const char* const kNotAString = "the value is not a string";
const char* const kNotAnObject = "only an object (or the empty value) can be serialised";
const char* const kMemberNotString = "only string members can be serialised";
const char* const kOutOfMemory = "out of memory";

constexpr std::size_t kFirstMemberRoom = 8;  // members an object has room for at first

struct HeapBytes {
  void operator()(unsigned char* p) const { FreeMIFBytes(p); }
};
struct HeapText {
  void operator()(wchar_t* p) const { msc_HeapFree(p); }
};

}  // namespace

const wchar_t* const kSerializedDesignName = L"JsonObject";

// A value is either the owner of its JSON (a root) or the member at `position` of the object of
// `parent`, reached through it. Objects keep an index from member name to position, so
// operator[] does not search the members one by one (the ordered JSON object does), and the
// member handles given out by operator[], so that their references stay valid while members
// are added. Members are never removed, so positions stay put.
//
// The index is an open-addressing table of positions that compares through the object's own
// member names, so that adding a member copies its name once (into the object) and allocates
// nothing per member beyond the table's amortised growth.
struct Value::Impl {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  Json own;
  Impl* parent = nullptr;
  std::size_t position = 0;
  std::vector<std::uint32_t> slots;  // position + 1 of a member, 0 when free; a power of two long
  std::vector<std::size_t> hashes;   // the name hash of each member, by position
  std::vector<std::unique_ptr<Value>> handles;

  Json& node() {
    return parent ? (parent->node().get_ref<Object&>().begin() +
                     static_cast<std::ptrdiff_t>(position))->second
                  : own;
  }
  const Json& node() const { return const_cast<Impl*>(this)->node(); }

  static std::size_t Hash(std::string_view name) { return std::hash<std::string_view>()(name); }

  // The position of the member of `object` named `name` (whose hash is `hash`), or npos.
  std::size_t Position(const Object& object, std::string_view name, std::size_t hash) const {
    if (slots.empty()) return npos;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
      const std::size_t p = slots[i] - 1;
      if (hashes[p] == hash &&
          (object.begin() + static_cast<std::ptrdiff_t>(p))->first == name)
        return p;
    }
    return npos;
  }

  // Indexes the member just appended at position hashes.size(), whose name hash is `hash`.
  void Insert(std::size_t hash) {
    if ((hashes.size() + 1) * 2 > slots.size()) {
      slots.assign(std::max<std::size_t>(2 * kFirstMemberRoom, slots.size() * 2), 0);
      hashes.reserve(slots.size() / 2);
      for (std::size_t p = 0; p < hashes.size(); ++p) Place(p);
    }
    hashes.push_back(hash);
    Place(hashes.size() - 1);
  }

  void Place(std::size_t p) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hashes[p] & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(p + 1);
  }

  // After the JSON of this value was replaced: index its members afresh; handles given out
  // for the old members go.
  void Reindex() {
    slots.clear();
    hashes.clear();
    handles.clear();
    Json& n = node();
    if (!n.is_object()) return;
    const Object& object = n.get_ref<const Object&>();
    hashes.reserve(object.size());
    for (const auto& member : object) Insert(Hash(member.first));
  }

  // Makes room for more members. The vector's own growth would copy every member, values
  // included (a pair with a const name has no move that cannot throw); here only the names
  // are copied and the values moved.
  static void Grow(Object& object) {
    Object grown;
    grown.reserve(std::max<std::size_t>(kFirstMemberRoom, object.capacity() * 2));
    for (auto& member : object) grown.emplace_back(member.first, std::move(member.second));
    object.swap(grown);
  }

  const Json* find(const std::string& key) const {
    const Json& n = node();
    if (!n.is_object()) return nullptr;
    const Object& object = n.get_ref<const Object&>();
    const std::size_t p = Position(object, key, Hash(key));
    if (p == npos) return nullptr;
    return &(object.begin() + static_cast<std::ptrdiff_t>(p))->second;
  }

  [[noreturn]] static void Raise(const char* function, long line, const char* message) {
    ErrorException error(kSourceFile, function);
    error.Throw(line, message);
  }
};

Value::Value(ValueType type) : impl_(std::make_unique<Impl>()) {
  switch (type) {
    case stringValue: impl_->own = std::string(); break;
    case objectValue: impl_->own = Json::object(); break;
    case nullValue: break;
  }
}

Value::Value(const std::wstring& text) : impl_(std::make_unique<Impl>()) {
  impl_->own = txt::narrow(text);
}

Value::Value(const Value& other) : impl_(std::make_unique<Impl>()) {
  impl_->own = other.impl_->node();
  impl_->Reindex();
}

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Json copy = other.impl_->node();  // first: `other` may be one of the members replaced here
  impl_->node() = std::move(copy);
  impl_->Reindex();
  return *this;
}

Value::Value(Value&& other) : impl_(std::make_unique<Impl>()) {
  if (other.impl_->parent == nullptr) {
    std::swap(impl_, other.impl_);  // the member handles keep pointing at the moved record
  } else {
    impl_->own = other.impl_->node();
    impl_->Reindex();
  }
}

Value& Value::operator=(Value&& other) {
  if (this == &other) return *this;
  if (impl_->parent == nullptr && other.impl_->parent == nullptr) {
    std::swap(impl_, other.impl_);
    return *this;
  }
  if (other.impl_->parent == nullptr && other.impl_->handles.empty()) {
    // A root none of whose members was handed out (so neither this value nor an ancestor of it
    // is among them): its JSON is taken over rather than copied, as `value[name] = Value(text)`
    // does for every member it sets.
    impl_->node() = std::move(other.impl_->own);
    other.impl_->own = Json();
    other.impl_->Reindex();
    impl_->Reindex();
    return *this;
  }
  return *this = static_cast<const Value&>(other);
}

Value::~Value() = default;

Value& Value::operator[](const std::wstring& name) {
  Json& n = impl_->node();
  if (n.is_null()) n = Json::object();
  if (!n.is_object()) Impl::Raise("korlin::jsonlib::Value::operator[]", __LINE__, kMemberOfString);
  Object& object = n.get_ref<Object&>();
  std::string key = txt::narrow(name);
  const std::size_t hash = Impl::Hash(key);
  std::size_t position = impl_->Position(object, key, hash);
  if (position == Impl::npos) {
    if (object.size() == object.capacity()) Impl::Grow(object);
    position = object.size();
    // The vector's own append: the name is known to be new.
    object.emplace_back(std::move(key), Json());
    impl_->Insert(hash);
  }
  if (impl_->handles.size() <= position) impl_->handles.resize(position + 1);
  std::unique_ptr<Value>& handle = impl_->handles[position];
  if (!handle) {
    handle = std::make_unique<Value>();
    handle->impl_->parent = impl_.get();
    handle->impl_->position = position;
    handle->impl_->Reindex();
  }
  return *handle;
}

bool Value::isNull() const { return impl_->node().is_null(); }
bool Value::isString() const { return impl_->node().is_string(); }
bool Value::isObject() const { return impl_->node().is_object(); }

std::wstring Value::asString() const {
  const Json& n = impl_->node();
  if (!n.is_string()) Impl::Raise("korlin::jsonlib::Value::asString", __LINE__, kNotAString);
  return txt::widen(n.get_ref<const std::string&>());
}

std::size_t Value::size() const {
  const Json& n = impl_->node();
  return n.is_object() ? n.size() : 0;
}

std::vector<std::wstring> Value::getMemberNames() const {
  std::vector<std::wstring> names;
  const Json& n = impl_->node();
  if (!n.is_object()) return names;
  names.reserve(n.size());
  for (const auto& member : n.get_ref<const Object&>()) names.push_back(txt::widen(member.first));
  return names;
}

bool Value::isMember(const std::wstring& name) const {
  return impl_->find(txt::narrow(name)) != nullptr;
}

Value Value::get(const std::wstring& name) const {
  Value copy;
  if (const Json* member = impl_->find(txt::narrow(name))) {
    copy.impl_->own = *member;
    copy.impl_->Reindex();
  }
  return copy;
}

void SerializeMIF(const Value& value, unsigned char** bytes, unsigned long* length,
                  wchar_t** dictionaryText, wchar_t** designName) {
  static const char* const kFunction = "korlin::jsonlib::SerializeMIF";
  const Json& n = value.impl_->node();
  if (!n.is_null() && !n.is_object()) Value::Impl::Raise(kFunction, __LINE__, kNotAnObject);
  std::vector<MifStringField> fields;
  if (n.is_object()) {
    const Object& object = n.get_ref<const Object&>();
    fields.reserve(object.size());
    for (const auto& member : object) {
      if (!member.second.is_string()) Value::Impl::Raise(kFunction, __LINE__, kMemberNotString);
      fields.push_back({member.first, member.second.get_ref<const std::string&>()});
    }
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

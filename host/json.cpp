#include "host/json.h"

#include <nlohmann/json.hpp>
#include <unordered_map>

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
struct Value::Impl {
  Json own;
  Impl* parent = nullptr;
  std::size_t position = 0;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::unique_ptr<Value>> handles;

  Json& node() {
    return parent ? (parent->node().get_ref<Object&>().begin() +
                     static_cast<std::ptrdiff_t>(position))->second
                  : own;
  }
  const Json& node() const { return const_cast<Impl*>(this)->node(); }

  // After the JSON of this value was replaced: index its members afresh; handles given out
  // for the old members go.
  void Reindex() {
    index.clear();
    handles.clear();
    Json& n = node();
    if (!n.is_object()) return;
    const Object& object = n.get_ref<const Object&>();
    index.reserve(object.size());
    std::size_t i = 0;
    for (const auto& member : object) index.emplace(member.first, i++);
  }

  const Json* find(const std::string& key) const {
    auto it = index.find(key);
    if (it == index.end()) return nullptr;
    return &(node().get_ref<const Object&>().begin() +
             static_cast<std::ptrdiff_t>(it->second))->second;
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
  return *this = static_cast<const Value&>(other);
}

Value::~Value() = default;

Value& Value::operator[](const std::wstring& name) {
  Json& n = impl_->node();
  if (n.is_null()) n = Json::object();
  if (!n.is_object()) Impl::Raise("korlin::jsonlib::Value::operator[]", __LINE__, kMemberOfString);
  Object& object = n.get_ref<Object&>();
  std::string key = txt::narrow(name);
  std::size_t position;
  auto it = impl_->index.find(key);
  if (it != impl_->index.end()) {
    position = it->second;
  } else {
    position = object.size();
    object.emplace_back(key, Json());  // the vector's own append: the name is known to be new
    impl_->index.emplace(std::move(key), position);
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

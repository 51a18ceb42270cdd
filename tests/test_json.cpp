// The host JSON value and its serialisation into MIF.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/common.h"
#include "host/error.h"
#include "host/json.h"

using korlin::jsonlib::SerializeMIF;
using korlin::jsonlib::Value;
using korlin::jsonlib::ValueType;

namespace {

// Checks how a host JSON value stores, copies, moves and refuses members, and that serialising one
// gives outputs that decode back to the same string fields in the same order. SerializeMIF has
// four outputs that belong together: the bytes, their length, the dictionary text and the design
// name. RoundTrip joins them again by decoding the text, finding the design by its name and
// filling a MifObject from the bytes. The caller owns the raw bytes and returns them through
// FreeMIFBytes, which FreeBytes does as a unique_ptr deleter.
struct FreeBytes {
  void operator()(unsigned char* p) const { korlin::jsonlib::FreeMIFBytes(p); }
};

// Serialises `value` and reads the object back through a dictionary, design and MifObject.
std::vector<std::pair<std::wstring, std::wstring>> RoundTrip(const Value& value) {
  unsigned char* raw = nullptr;
  unsigned long length = 0;
  TextU dictionaryText, designName;
  SerializeMIF(value, &raw, &length, dictionaryText.Reset(), designName.Reset());
  // Ownership is taken before the decoding steps, so the bytes are released even when one of them
  // raises.
  std::unique_ptr<unsigned char, FreeBytes> bytes(raw);
  EXPECT_GT(length, 0u);
  ErrorException error("test", "RoundTrip");
  // Locals are destroyed in reverse order, so the object goes before the dictionary in which its
  // design was found.
  MifDictionary dictionary(
      mif_DictionaryDecodeFromString(dictionaryText.c_str(), error.GetErrorReport()));
  error.Check(__LINE__);
  MifDesignHandle design =
      mif_FindDesignByName(dictionary, designName.c_str(), error.GetErrorReport());
  error.Check(__LINE__);
  MifObject object(design);
  mif_ConvertToHost(nullptr, bytes.get(), object.GetDesign(), object.GetObject(),
                    error.GetErrorReport());
  error.Check(__LINE__);
  return object.GetStringFields();
}

TEST(JsonValue, EmptyValueBecomesObjectWhenFirstMemberIsAssigned) {
  // The cast pins the number 0 as the null kind, apart from the enumerator's name and the default
  // constructor.
  Value value(static_cast<ValueType>(0));
  EXPECT_TRUE(value.isNull());
  EXPECT_FALSE(value.isObject());
  EXPECT_EQ(value.size(), 0u);
  // Indexing a null value by name turns it into an object; there is no separate step to choose the
  // kind.
  value[L"A"] = Value(std::wstring(L"B"));
  EXPECT_FALSE(value.isNull());
  EXPECT_TRUE(value.isObject());
  EXPECT_EQ(value.get(L"A").asString(), L"B");
}

TEST(JsonValue, MembersKeepInsertionOrderAndAssignmentReplacesInPlace) {
  Value value(korlin::jsonlib::nullValue);
  // The list includes the empty name, which is an ordinary key here: its value is L"" + L"!", that
  // is "!".
  for (const wchar_t* key : {L"zeta", L"alpha", L"", L"mid"}) value[key] = Value(std::wstring(key) + L"!");
  // Replacing a member keeps its place, so "alpha" is still second in the name list below and is
  // not moved to the end.
  value[L"alpha"] = Value(std::wstring(L"second"));
  EXPECT_EQ(value.getMemberNames(), (std::vector<std::wstring>{L"zeta", L"alpha", L"", L"mid"}));
  EXPECT_EQ(value.get(L"alpha").asString(), L"second");
  EXPECT_EQ(value.get(L"").asString(), L"!");
  EXPECT_TRUE(value.isMember(L""));
  EXPECT_FALSE(value.isMember(L"absent"));
  // Reading an absent name with get yields a null value instead of raising, so only isMember tells
  // an absent member from a null one.
  EXPECT_TRUE(value.get(L"absent").isNull());
}

TEST(JsonValue, MemberReferencesStayValidWhileMembersAreAdded) {
  Value value;
  // The reference is taken while "first" is the only member and is written through after 2000 more
  // have been added.
  Value& first = value[L"first"];
  for (int i = 0; i < 2000; ++i) value[std::to_wstring(i)] = Value(std::wstring(L"v"));
  first = Value(std::wstring(L"late"));  // the members' storage has moved many times meanwhile
  EXPECT_EQ(value.get(L"first").asString(), L"late");
  // 2000 numbered members plus "first" make 2001, so the write through the old reference added no
  // second entry.
  EXPECT_EQ(value.size(), 2001u);
  EXPECT_EQ(value.getMemberNames().front(), L"first");
}

TEST(JsonValue, CopiesAndMovesAreIndependentValues) {
  Value original;
  original[L"k"] = Value(std::wstring(L"v"));
  Value copy = original;
  // One existing member is changed and one is added, so sharing either the values or the member
  // list with the original would show below.
  copy[L"k"] = Value(std::wstring(L"changed"));
  copy[L"new"] = Value(std::wstring(L"x"));
  EXPECT_EQ(original.get(L"k").asString(), L"v");
  EXPECT_EQ(original.size(), 1u);

  Value member = original[L"k"];  // a copy of a member, not a view of it
  member = Value(std::wstring(L"other"));
  EXPECT_EQ(original.get(L"k").asString(), L"v");

  Value moved = std::move(copy);
  EXPECT_EQ(moved.get(L"k").asString(), L"changed");
  moved[L"k"] = moved;  // assigning a value to one of its own members copies it first
  // Before the assignment the object held k = "changed" and new = "x"; its copy is now stored
  // under "k", so "new" is found one level down.
  EXPECT_EQ(moved[L"k"].get(L"new").asString(), L"x");
}

// A value moved into a member: one whose members nobody holds is taken over (and its members
// are still found by name), one whose member is held is copied (the held member stays usable);
// members keep their values, nested ones included, while the object's storage grows.
TEST(JsonValue, MovingIntoAMemberKeepsEveryValueAndHeldMember) {
  Value inner;
  inner[L"x"] = Value(std::wstring(L"1"));
  Value outer;
  outer[L"nested"] = Value(inner);  // a copy: no member of it was handed out
  outer[L"nested"][L"x"] = Value(std::wstring(L"2"));
  EXPECT_EQ(outer.get(L"nested").size(), 1u);  // found by name, not added twice
  EXPECT_EQ(outer.get(L"nested").get(L"x").asString(), L"2");

  // Holding this reference is what makes the move below copy: taking the storage over would leave
  // `held` pointing into the other object.
  Value& held = inner[L"x"];
  outer[L"held"] = std::move(inner);
  held = Value(std::wstring(L"3"));
  // The late write lands in `inner`, which still owns the held member, while `outer` keeps the "1"
  // copied at the time of the move.
  EXPECT_EQ(inner.get(L"x").asString(), L"3");
  EXPECT_EQ(outer.get(L"held").get(L"x").asString(), L"1");

  for (int i = 0; i < 40; ++i) outer[L"k" + std::to_wstring(i)] = Value(std::to_wstring(i));
  EXPECT_EQ(outer.get(L"nested").get(L"x").asString(), L"2");
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(outer.get(L"k" + std::to_wstring(i)).asString(), std::to_wstring(i));
}

TEST(JsonValue, WrongKindRaises) {
  Value text(std::wstring(L"s"));
  // Only a null value turns into an object on indexing; a string raises, and the last line of the
  // test shows that its text survives the failed call.
  EXPECT_THROW(text[L"member"], ErrorException);
  Value object;
  object[L"a"] = Value(std::wstring(L"b"));
  EXPECT_THROW(object.asString(), ErrorException);
  EXPECT_EQ(text.asString(), L"s");
}

TEST(SerializeMIF, StringMembersRoundTripInOrder) {
  Value value;
  value[L"B"] = Value(std::wstring(L"2"));
  value[L"A"] = Value(std::wstring(L"1"));
  value[L"B"] = Value(std::wstring(L"3"));
  // "B" keeps the first place it got but carries its last value, giving B=3 and then A=1.
  EXPECT_EQ(RoundTrip(value),
            (std::vector<std::pair<std::wstring, std::wstring>>{{L"B", L"3"}, {L"A", L"1"}}));
}

TEST(SerializeMIF, EmptyValueGivesADesignWithoutFields) {
  // A null value is serialised like an object without members. RoundTrip still demands a length
  // above 0, so even this case must produce bytes.
  EXPECT_TRUE(RoundTrip(Value()).empty());
}

TEST(SerializeMIF, OutputsMatchEachOther) {
  Value value;
  value[L"key"] = Value(std::wstring(L"value"));
  unsigned char* raw = nullptr;
  unsigned long length = 0;
  TextU dictionaryText, designName;
  SerializeMIF(value, &raw, &length, dictionaryText.Reset(), designName.Reset());
  std::unique_ptr<unsigned char, FreeBytes> bytes(raw);
  EXPECT_EQ(designName.str(), korlin::jsonlib::kSerializedDesignName);
  // 24 header bytes, then a 4-byte length and the value's 5 bytes.
  EXPECT_EQ(length, 24u + 4u + 5u);
  // The length is 33, so the text starts at offset 28 and runs to the end: no terminator follows
  // it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw) + length - 5, 5), "value");
  ErrorReport report;
  MifDictionary dictionary(mif_DictionaryDecodeFromString(dictionaryText.c_str(), &report));
  MifDesignHandle design = mif_FindDesignByName(dictionary, designName.c_str(), &report);
  // Both calls above write to one report, so a failure in either shows here, and the null check
  // then ends the test before the design is used.
  EXPECT_FALSE(report.failed) << report.message;
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(mif_DesignGetFieldCount(design), 1u);
  EXPECT_EQ(mif_DesignGetFieldName(design, 0), L"key");
  EXPECT_EQ(mif_DesignGetFieldType(design, 0), L"string");
}

TEST(SerializeMIF, NonStringContentRaisesAndLeavesOutputsAlone) {
  Value nested;
  // The first index creates "outer" as null and the second turns it into an object, which gives a
  // member that is not a string.
  nested[L"outer"][L"inner"] = Value(std::wstring(L"x"));
  Value nullMember;
  nullMember[L"a"] = Value(std::wstring(L"b"));
  // Indexing alone adds the member with a null value. It follows a valid string member, so a
  // serialiser that wrote its outputs as it went would be caught.
  nullMember[L"never assigned"];
  Value objectMember;
  // An empty object is refused as a member, although the empty value is accepted at the top level.
  objectMember[L"o"] = Value(korlin::jsonlib::objectValue);
  Value text(std::wstring(L"top-level string"));
  for (const Value* value : {&nested, &nullMember, &objectMember, &text}) {
    unsigned char* bytes = nullptr;
    // Starting from 7 rather than 0 tells a length left alone from one reset to zero on failure.
    unsigned long length = 7;
    wchar_t* dictionaryText = nullptr;
    wchar_t* designName = nullptr;
    EXPECT_THROW(SerializeMIF(*value, &bytes, &length, &dictionaryText, &designName),
                 ErrorException);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(dictionaryText, nullptr);
    EXPECT_EQ(designName, nullptr);
  }
}

TEST(SerializeMIF, TenThousandMembersRoundTrip) {
  constexpr int kCount = 10000;
  Value value;
  for (int i = 0; i < kCount; ++i) value[L"key" + std::to_wstring(i)] = Value(std::to_wstring(i));
  ASSERT_EQ(value.size(), static_cast<std::size_t>(kCount));
  auto fields = RoundTrip(value);
  // The size must match before the loop indexes `fields`; the assertions inside it stop at the
  // first wrong member instead of reporting thousands.
  ASSERT_EQ(fields.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(fields[i].first, L"key" + std::to_wstring(i));
    ASSERT_EQ(fields[i].second, std::to_wstring(i));
  }
}

}  // namespace

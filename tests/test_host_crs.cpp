// The host's CRS catalogue ("TOVA") over PROJ's database, and its translation factory.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/crs.h"

using coordinateReferencing::ReferencingFactoryFinder;
using iso::referencing::crs::CoordinateReferenceSystem;
using iso::referencing::crs::CRSKind;

namespace {

// Built as a wstring so tests can compare getCode() with it directly. Its c_str() is also put in a
// case table further down, which is valid because the string lives as long as the program.
const std::wstring kUnknown = L"MORVANE/Predefined/Coordinate Reference Systems/2D/Unknown";

boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory> Tova() {
  return ReferencingFactoryFinder::getCRSAuthorityFactory(L"TOVA", coordinateReferencing::Hints());
}

// Gathers the three results of translateCode: the target text is returned, while its bool result
// and its flag go to the optional pointers. A null pointer means the caller does not look at that
// result.
std::wstring Translate(const std::wstring& src, const std::wstring& code, const std::wstring& dst,
                       bool* ok = nullptr, bool* flag = nullptr) {
  std::wstring target;
  // Starts false, so a true seen by a caller was set by translateCode during this call.
  bool f = false;
  bool r = ReferencingFactoryFinder::getAuthorityTranslationFactory(coordinateReferencing::Hints())
               ->translateCode(src, code, dst, target, f);
  if (ok) *ok = r;
  if (flag) *flag = f;
  return target;
}

TEST(HostCRS, EpsgCodesTranslateAndCreateWithProjNames) {
  struct Case {
    const wchar_t* epsg;
    const wchar_t* name;
    CRSKind kind;
    const wchar_t* unit;
  };
  // The unit is filled in for projected systems only. Geographic systems and the height system
  // 5703 are expected to report an empty unit name.
  const Case cases[] = {
      {L"26943", L"NAD83 / California zone 3", CRSKind::Projected, L"metre"},
      {L"2227", L"NAD83 / California zone 3 (ftUS)", CRSKind::Projected, L"US survey foot"},
      {L"32611", L"WGS 84 / UTM zone 11N", CRSKind::Projected, L"metre"},
      {L"4326", L"WGS 84", CRSKind::Geographic, L""},
      {L"4269", L"NAD83", CRSKind::Geographic, L""},
      {L"5703", L"NAVD88 height", CRSKind::Other, L""},
  };
  auto factory = Tova();
  ASSERT_TRUE(factory);
  for (const Case& k : cases) {
    bool ok = false;
    const std::wstring tova = Translate(L"EPSG", k.epsg, L"TOVA", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(tova, std::wstring(L"MORVANE/EPSG/") + k.epsg);
    auto crs = factory->createFromCode(tova);
    // ASSERT rather than EXPECT, because the lines below dereference crs.
    ASSERT_TRUE(crs) << tova;
    EXPECT_EQ(crs->getCode(), tova);
    EXPECT_EQ(crs->getName(), k.name);
    EXPECT_EQ(crs->getKind(), k.kind) << crs->getName();
    EXPECT_EQ(crs->getEPSGCode(), std::stoi(k.epsg));
    EXPECT_EQ(crs->getLinearUnitName(), k.unit);
    EXPECT_NE(crs->getWKT().find(k.name), std::wstring::npos);
    // This is the WKT 2 form of the identifier. The closing bracket is part of the search text, so
    // the code has to match to its last digit: 2227 would not be found in an ID of 22271.
    EXPECT_NE(crs->getWKT().find(std::wstring(L"ID[\"EPSG\",") + k.epsg + L"]"), std::wstring::npos);
    // And back.
    EXPECT_EQ(Translate(L"TOVA", tova, L"EPSG"), k.epsg);
  }
}

TEST(HostCRS, RepeatedCreationGivesTheSameObject) {
  auto factory = Tova();
  auto first = factory->createFromCode(L"MORVANE/EPSG/26943");
  // The factory is fetched anew, so the object has to be shared across lookups and not just within
  // one factory pointer. Both results are still held when compared, so equal addresses mean one
  // object and not reused memory.
  auto again = Tova()->createFromCode(L"MORVANE/EPSG/26943");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(Tova().get(), factory.get());
}

TEST(HostCRS, UnknownEntryExists) {
  auto crs = Tova()->createFromCode(kUnknown);
  ASSERT_TRUE(crs);
  EXPECT_EQ(crs->getCode(), kUnknown);
  EXPECT_EQ(crs->getKind(), CRSKind::Unknown);
  EXPECT_EQ(crs->getEPSGCode(), 0);
}

TEST(HostCRS, CodesTheCatalogueDoesNotHoldGiveNull) {
  auto factory = Tova();
  // The number must be in its one canonical spelling: a leading zero, a plus sign or a trailing
  // space gives null. 99999999999 does not fit in 32 bits and must give null too, not wrap or
  // throw. Prefix and predefined path are compared with case.
  for (const wchar_t* code :
       {L"", L"MORVANE/EPSG/", L"MORVANE/EPSG/999999", L"MORVANE/EPSG/0", L"MORVANE/EPSG/026943",
        L"MORVANE/EPSG/26943 ", L"MORVANE/EPSG/+26943", L"MORVANE/EPSG/7019" /* an ellipsoid */,
        L"MORVANE/EPSG/99999999999", L"26943", L"EPSG:26943", L"morvane/epsg/26943",
        L"MORVANE/Predefined/Coordinate Reference Systems/2D/unknown"}) {
    EXPECT_FALSE(factory->createFromCode(code)) << std::string(code, code + wcslen(code));
  }
}

TEST(HostCRS, TranslationOfAnUnknownCodeOrPairLeavesTheTargetEmpty) {
  struct Case {
    const wchar_t* src;
    const wchar_t* code;
    const wchar_t* dst;
  };
  // The last entry exists in the catalogue, but its EPSG code is 0, so there is nothing to
  // translate it to. The ESRI rows fail on the pair of authorities, whichever side ESRI stands on.
  const Case cases[] = {
      {L"EPSG", L"999999", L"TOVA"}, {L"EPSG", L"", L"TOVA"},       {L"EPSG", L"abc", L"TOVA"},
      {L"EPSG", L"7019", L"TOVA"},   {L"ESRI", L"102003", L"TOVA"}, {L"EPSG", L"4326", L"ESRI"},
      {L"TOVA", kUnknown.c_str(), L"EPSG"},
  };
  for (const Case& k : cases) {
    // Both start true, so a pass needs Translate to have written them. Its own flag starts false,
    // so the last check means that the factory did not raise it.
    bool ok = true, flag = true;
    EXPECT_EQ(Translate(k.src, k.code, k.dst, &ok, &flag), L"");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(flag);
  }
}

TEST(HostCRS, AuthorityNamesIgnoreCaseAndOthersHaveNoFactory) {
  EXPECT_EQ(Translate(L"epsg", L"4326", L"tova"), L"MORVANE/EPSG/4326");
  // Compares the pointers: another spelling of the authority leads to the same factory object, and
  // null is accepted in place of Hints.
  EXPECT_EQ(ReferencingFactoryFinder::getCRSAuthorityFactory(L"tova", nullptr), Tova());
  EXPECT_FALSE(ReferencingFactoryFinder::getCRSAuthorityFactory(L"ESRI", nullptr));
  EXPECT_FALSE(ReferencingFactoryFinder::getCRSAuthorityFactory(L"", nullptr));
}

TEST(HostCRS, FlagTellsADeprecatedEpsgCode) {
  bool ok = false, flag = false;
  // EPSG 2085 "NAD27 / Cuba Norte" is deprecated (replaced by 3795).
  EXPECT_EQ(Translate(L"EPSG", L"2085", L"TOVA", &ok, &flag), L"MORVANE/EPSG/2085");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(flag);
  // The flag is still true from the call before, so the false below shows that a current code
  // resets it.
  EXPECT_EQ(Translate(L"EPSG", L"3795", L"TOVA", &ok, &flag), L"MORVANE/EPSG/3795");
  EXPECT_FALSE(flag);
}

TEST(HostCRS, ConcurrentCreationFromManyThreadsGivesEqualResults) {
  const std::vector<std::wstring> codes = {L"MORVANE/EPSG/32633", L"MORVANE/EPSG/3857",
                                           L"MORVANE/EPSG/4258", L"MORVANE/EPSG/2056", kUnknown};
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed. The raw pointers outlive the shared pointers they came from, so they are
  // compared but not dereferenced.
  std::vector<std::vector<const CoordinateReferenceSystem*>> seen(kThreads);
  std::vector<std::vector<std::wstring>> names(kThreads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All eight threads report here and spin until go is set, so that their first lookups
      // overlap as far as possible.
      ready++;
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        for (const auto& code : codes) {
          auto crs = Tova()->createFromCode(code);
          // Later rounds only add load. One round is recorded, so each list has a fixed layout:
          // five names in the order of codes, then the translated code at index 5.
          if (round == 0) {
            seen[t].push_back(crs.get());
            names[t].push_back(crs ? crs->getName() : L"(null)");
          }
        }
        std::wstring tova;
        bool flag = false;
        ReferencingFactoryFinder::getAuthorityTranslationFactory(nullptr)->translateCode(
            L"EPSG", L"25832", L"TOVA", tova, flag);
        if (round == 0) names[t].push_back(tova);
      }
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  // The vectors are read without a lock below, so every thread must have ended first.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(names[t], names[0]);
  }
  for (auto* crs : seen[0]) EXPECT_NE(crs, nullptr);
  EXPECT_EQ(names[0][0], L"WGS 84 / UTM zone 33N");
  EXPECT_EQ(names[0][1], L"WGS 84 / Pseudo-Mercator");
  EXPECT_EQ(names[0].back(), L"MORVANE/EPSG/25832");
}

}  // namespace

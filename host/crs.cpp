// The host's CRS catalogue over PROJ's database.
//
// PROJ contexts are not to be shared between threads, so each thread that reaches PROJ gets a
// context of its own (quiet: PROJ's log is switched off). Created CRS objects are kept by
// catalogue code for the life of the process, so a code is read from PROJ's database once.
#include "host/crs.h"

#include <proj.h>

#include <cwctype>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <boost/make_shared.hpp>

#include "host/common.h"

namespace coordinateReferencing {
const wchar_t* const kTovaAuthority = L"TOVA";
const wchar_t* const kTovaEpsgPrefix = L"MORVANE/EPSG/";
const wchar_t* const kTovaUnknownCRSCode =
    L"MORVANE/Predefined/Coordinate Reference Systems/2D/Unknown";
}  // namespace coordinateReferencing

namespace iso {
namespace referencing {
namespace crs {

CoordinateReferenceSystem::CoordinateReferenceSystem(const std::wstring& code,
                                                     const std::wstring& name, CRSKind kind,
                                                     int epsgCode,
                                                     const std::wstring& linearUnitName,
                                                     const std::wstring& wkt)
    : code_(code),
      name_(name),
      kind_(kind),
      epsgCode_(epsgCode),
      linearUnitName_(linearUnitName),
      wkt_(wkt) {}

CoordinateReferenceSystem::~CoordinateReferenceSystem() = default;

CRSAuthorityFactory::~CRSAuthorityFactory() = default;

}  // namespace crs
}  // namespace referencing
}  // namespace iso

namespace coordinateReferencing {

AuthorityTranslationFactory::~AuthorityTranslationFactory() = default;

namespace {

using iso::referencing::crs::CoordinateReferenceSystem;
using iso::referencing::crs::CRSKind;
typedef boost::shared_ptr<CoordinateReferenceSystem> CRSPtr;

const wchar_t* const kEpsgAuthority = L"EPSG";
const wchar_t* const kUnknownCRSName = L"Unknown";

// --- PROJ handles ---

struct ContextDeleter {
  void operator()(PJ_CONTEXT* ctx) const { proj_context_destroy(ctx); }
};
struct PJDeleter {
  void operator()(PJ* pj) const { proj_destroy(pj); }
};
typedef std::unique_ptr<PJ, PJDeleter> PJPtr;

// This thread's PROJ context; null if PROJ could not make one.
PJ_CONTEXT* ThreadContext() {
  thread_local std::unique_ptr<PJ_CONTEXT, ContextDeleter> context = [] {
    std::unique_ptr<PJ_CONTEXT, ContextDeleter> ctx(proj_context_create());
    if (ctx) proj_log_level(ctx.get(), PJ_LOG_NONE);
    return ctx;
  }();
  return context.get();
}

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
  std::wstring other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(other[i])) return false;
  return true;
}

// The EPSG code that `text` writes in plain decimal digits (no sign, no leading zero, no
// spaces), or 0 when it is not such a text or does not fit an int.
int ParseCode(const std::wstring& text) {
  if (text.empty() || text.size() > 10 || text[0] == L'0') return 0;
  long long value = 0;
  for (wchar_t ch : text) {
    if (ch < L'0' || ch > L'9') return 0;
    value = value * 10 + (ch - L'0');
  }
  return value <= std::numeric_limits<int>::max() ? static_cast<int>(value) : 0;
}

CRSKind KindOf(PJ_TYPE type) {
  switch (type) {
    case PJ_TYPE_PROJECTED_CRS:
      return CRSKind::Projected;
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return CRSKind::Geographic;
    default:
      return CRSKind::Other;
  }
}

std::wstring Wide(const char* text) { return txt::widen(text ? text : ""); }

// Reads EPSG `code` from PROJ's database; null when PROJ does not hold it as a CRS.
CRSPtr ReadEpsgCRS(int code, bool* deprecated) {
  PJ_CONTEXT* ctx = ThreadContext();
  if (ctx == nullptr) return CRSPtr();
  const std::string codeText = std::to_string(code);
  PJPtr crs(proj_create_from_database(ctx, "EPSG", codeText.c_str(), PJ_CATEGORY_CRS, 0,
                                      nullptr));
  if (!crs) return CRSPtr();
  const CRSKind kind = KindOf(proj_get_type(crs.get()));
  std::wstring unit;
  if (kind == CRSKind::Projected) {
    PJPtr cs(proj_crs_get_coordinate_system(ctx, crs.get()));
    const char* unitName = nullptr;
    if (cs && proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, nullptr,
                                    &unitName, nullptr, nullptr))
      unit = Wide(unitName);
  }
  const char* wkt = proj_as_wkt(ctx, crs.get(), PJ_WKT2_2019, nullptr);
  if (deprecated) *deprecated = proj_is_deprecated(crs.get()) != 0;
  return boost::make_shared<CoordinateReferenceSystem>(kTovaEpsgPrefix + txt::widen(codeText),
                                                     Wide(proj_get_name(crs.get())), kind, code,
                                                     unit, Wide(wkt));
}

// The catalogue: created CRSs by catalogue code, and which EPSG codes are deprecated.
class Catalogue {
 public:
  static Catalogue& Instance() {
    static Catalogue catalogue;
    return catalogue;
  }

  // The catalogue's CRS for EPSG `code`; null when PROJ does not hold the code.
  CRSPtr ForEpsg(int code, bool* deprecated) {
    if (code <= 0) return CRSPtr();
    {
      std::shared_lock<std::shared_mutex> lock(mutex_);
      auto it = byEpsg_.find(code);
      if (it != byEpsg_.end()) {
        if (deprecated) *deprecated = it->second.deprecated;
        return it->second.crs;
      }
    }
    bool isDeprecated = false;
    CRSPtr made = ReadEpsgCRS(code, &isDeprecated);
    if (!made) return made;  // unknown codes are not remembered: there is no bound on them
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Another thread may have made the same CRS meanwhile; the first one stored is kept, so
    // every caller gets the same object.
    auto inserted = byEpsg_.emplace(code, Entry{made, isDeprecated}).first;
    if (deprecated) *deprecated = inserted->second.deprecated;
    return inserted->second.crs;
  }

  // The catalogue's CRS for a catalogue code; null when the catalogue does not hold it.
  CRSPtr ForCode(const std::wstring& code) {
    if (code == kTovaUnknownCRSCode) return unknown_;
    return ForEpsg(EpsgOfCode(code), nullptr);
  }

  // The EPSG code inside a catalogue code "MORVANE/EPSG/<code>", or 0.
  static int EpsgOfCode(const std::wstring& code) {
    const std::wstring prefix(kTovaEpsgPrefix);
    if (code.compare(0, prefix.size(), prefix) != 0) return 0;
    return ParseCode(code.substr(prefix.size()));
  }

 private:
  Catalogue()
      : unknown_(boost::make_shared<CoordinateReferenceSystem>(
            kTovaUnknownCRSCode, kUnknownCRSName, CRSKind::Unknown, 0, L"", L"")) {}

  struct Entry {
    CRSPtr crs;
    bool deprecated;
  };
  std::shared_mutex mutex_;
  std::unordered_map<int, Entry> byEpsg_;
  const CRSPtr unknown_;
};

class TovaCRSFactory : public iso::referencing::crs::CRSAuthorityFactory {
 public:
  CRSPtr createFromCode(const std::wstring& code) override {
    return Catalogue::Instance().ForCode(code);
  }
};

class TovaTranslationFactory : public AuthorityTranslationFactory {
 public:
  bool translateCode(const std::wstring& srcAuth, const std::wstring& srcCode,
                     const std::wstring& dstAuth, std::wstring& dstCode, bool& flag) override {
    dstCode.clear();
    flag = false;
    bool deprecated = false;
    if (EqualsIgnoringCase(srcAuth, kEpsgAuthority) && EqualsIgnoringCase(dstAuth, kTovaAuthority)) {
      CRSPtr crs = Catalogue::Instance().ForEpsg(ParseCode(srcCode), &deprecated);
      if (!crs) return false;
      dstCode = crs->getCode();
    } else if (EqualsIgnoringCase(srcAuth, kTovaAuthority) &&
               EqualsIgnoringCase(dstAuth, kEpsgAuthority)) {
      CRSPtr crs = Catalogue::Instance().ForEpsg(Catalogue::EpsgOfCode(srcCode), &deprecated);
      if (!crs) return false;
      dstCode = std::to_wstring(crs->getEPSGCode());
    } else {
      return false;
    }
    flag = deprecated;
    return true;
  }
};

}  // namespace

boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory>
ReferencingFactoryFinder::getCRSAuthorityFactory(const std::wstring& authority,
                                                 const Hints& /*hints*/) {
  static const boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory> tova =
      boost::make_shared<TovaCRSFactory>();
  if (EqualsIgnoringCase(authority, kTovaAuthority)) return tova;
  return boost::shared_ptr<iso::referencing::crs::CRSAuthorityFactory>();
}

boost::shared_ptr<AuthorityTranslationFactory>
ReferencingFactoryFinder::getAuthorityTranslationFactory(const Hints& /*hints*/) {
  static const boost::shared_ptr<AuthorityTranslationFactory> factory =
      boost::make_shared<TovaTranslationFactory>();
  return factory;
}

}  // namespace coordinateReferencing

// GDALDatasetWrapper::GetMetadata: the dataset's metadata domains as host MIF objects, one per
// domain, built through the host's JSON library and its MIF serialiser; the same objects for the
// bands' domains (MetadataDomainObject).
#include <cpl_string.h>
#include <gdal_priv.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "gdallib/gdaldatasetwrapper.h"
#include "gdallib/internal/gdaldatasetwrapperimpl.h"
#include "gdallib/internal/gdalhandles.h"
#include "host/common.h"
#include "host/error.h"
#include "host/json.h"

namespace korlin {
namespace gdallib {

namespace {

// The map key of the domain whose name is empty.
const wchar_t* const kDefaultDomainKey = L"DEFAULT";

// Releases the serialiser's byte buffer once its object has been converted.
struct MIFBytesDeleter {
  void operator()(unsigned char* bytes) const { korlin::jsonlib::FreeMIFBytes(bytes); }
};
using MIFBytes = std::unique_ptr<unsigned char, MIFBytesDeleter>;

// Adds the item "key=value" to `value` as a string member, split at its first "=" as GDAL
// splits its items: the key never holds "=", the value may ("QUERY=a=b", a URL's query, a PROJ
// string). An item without "=" is left out. `narrow`, `key` and `text` are buffers kept from
// item to item, so that their storage is reused.
void AddItem(korlin::jsonlib::Value& value, const char* item, std::string& narrow,
             std::wstring& key, std::wstring& text) {
  narrow.assign(item);
  const std::wstring wide = txt::twiden(narrow);
  const std::size_t separator = wide.find(L'=');
  if (separator == std::wstring::npos) return;
  key.assign(wide, 0, separator);
  text.assign(wide, separator + 1, std::wstring::npos);
  value[key] = korlin::jsonlib::Value(text);
}

// The prefixes of the names of document domains, compared without case as GDAL's own tools do:
// an XML document ("xml:XMP") or a JSON one ("json:ISIS3", "json:VICAR" of planetary formats).
const char* const kDocumentDomainPrefixes[] = {"xml:", "json:"};

bool IsDocumentDomainName(const std::string& domain) {
  return std::any_of(std::begin(kDocumentDomainPrefixes), std::end(kDocumentDomainPrefixes),
                     [&](const char* prefix) {
                       return EQUALN(domain.c_str(), prefix, std::strlen(prefix));
                     });
}

}  // namespace

bool GDALDatasetWrapper::IsDocumentDomain(const std::wstring& domain) {
  return IsDocumentDomainName(txt::narrow(domain));
}

boost::shared_ptr<MifObject> MetadataDomainObject(char** items, bool document,
                                                  ErrorException& error) {
  korlin::jsonlib::Value value(static_cast<korlin::jsonlib::ValueType>(0));
  if (items != nullptr && document) {
    // GDAL keeps a document as the domain's one item; it is taken whole, "=" and all.
    if (*items != nullptr) value[std::wstring()] = korlin::jsonlib::Value(txt::twiden(*items));
  } else if (items != nullptr) {
    std::string narrow;
    std::wstring key, text;
    for (char** item = items; *item != nullptr; ++item) AddItem(value, *item, narrow, key, text);
  }
  if (value.isNull()) return boost::shared_ptr<MifObject>();  // no usable item

  TextU dictionaryText;
  TextU designName;
  unsigned char* rawBytes = nullptr;
  unsigned long length = 0;
  korlin::jsonlib::SerializeMIF(value, &rawBytes, &length, dictionaryText.Reset(),
                                designName.Reset());
  MIFBytes bytes(rawBytes);

  MifDictionary dictionary(
      mif_DictionaryDecodeFromString(dictionaryText.c_str(), error.GetErrorReport()));
  error.Check(__LINE__);
  MifDesignHandle design =
      mif_FindDesignByName(dictionary.get(), designName.c_str(), error.GetErrorReport());
  boost::shared_ptr<MifObject> object = boost::make_shared<MifObject>(design);
  error.Check(__LINE__);  // reports a failure of mif_FindDesignByName
  mif_ConvertToHost(nullptr, bytes.get(), object->GetDesign(), object->GetObject(),
                    error.GetErrorReport());
  error.Check(__LINE__);
  return object;
}

std::map<std::wstring, boost::shared_ptr<MifObject>> GDALDatasetWrapper::GetMetadata() {
  ErrorException error(kWrapperSourceFile, "korlin::gdallib::GDALDatasetWrapper::GetMetadata");
  std::map<std::wstring, boost::shared_ptr<MifObject>> result;
  // Held until the end, so that GDAL and host work on a dataset of a thread-unsafe driver
  // runs under the global open lock. Declared before the domain list, which goes first.
  boost::shared_ptr<void> lock = LockInScopeIfNecessary();
  GDALDataset* dataset = impl->dataset.get();
  if (dataset == nullptr) return result;  // not open: nothing to read
  const SettingsInForce settings = GDALDatasetWrapperAccess::SettingsScope(*this);

  StringList domains(dataset->GetMetadataDomainList());
  if (!domains || domains.get()[0] == nullptr) return result;

  for (char** domain = domains.get(); *domain != nullptr; ++domain) {
    boost::shared_ptr<MifObject> object =
        MetadataDomainObject(dataset->GetMetadata(*domain), IsDocumentDomainName(*domain), error);
    if (!object) continue;  // no usable item: no entry

    std::wstring key = txt::widen(std::string(*domain));
    if (key.empty()) key = kDefaultDomainKey;
    result[key] = object;
  }
  return result;
}

}  // namespace gdallib
}  // namespace korlin

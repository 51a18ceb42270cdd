// GDALDatasetWrapper::GetMetadata: domains of fake datasets with chosen metadata, and of
// GeoTIFF and VRT files made with GDAL.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gdallib/gdaldatasetwrapper.h"
#include "host/common.h"
#include "host/error.h"
#include "support/metadatadriver.h"
#include "support/rasters.h"
#include "support/tempdir.h"
#include "support/testdrivers.h"

using korlin::gdallib::GDALDatasetWrapper;

namespace {

std::wstring W(const std::string& s) { return txt::twiden(s); }

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;
using Exported = std::map<std::wstring, Fields>;

// Exports the metadata of fake, GeoTIFF and VRT datasets through GDALDatasetWrapper and compares
// it as plain strings. Contents turns the wrapper's map of domain to MifObject into a map of
// domain to field list, so that results compare by value and not by pointer. In the fixture,
// ExportFake writes a fake raster and passes it to ExportFile, which opens the path with a new
// wrapper and returns the Contents. Domains are sorted by the map, whereas the fields of a domain
// keep the order in which the object holds them, and that order counts in comparisons.
Exported Contents(const std::map<std::wstring, boost::shared_ptr<MifObject>>& metadata) {
  Exported out;
  for (const auto& [key, object] : metadata) {
    EXPECT_NE(object, nullptr);
    if (object) out[key] = object->GetStringFields();
  }
  return out;
}

class Metadata : public ::testing::Test {
 protected:
  // This runs before each test in the same process, so the registration has to bear being
  // repeated.
  void SetUp() override { testsupport::RegisterMetadataDriversAndInitialize(); }

  // Opens a fake raster with `lines` (see support/metadatadriver.h) and exports its metadata.
  Exported ExportFake(const std::vector<std::string>& lines, bool threadUnsafe = false) {
    // The counter gives each export its own path (fake1.raw, fake2.raw), so a test with several
    // exports never reuses a file.
    const std::string path = dir_.file("fake" + std::to_string(++files_) + ".raw");
    testsupport::WriteMetadataFake(path, lines, threadUnsafe);
    return ExportFile(path);
  }
  Exported ExportFile(const std::string& path) {
    GDALDatasetWrapper wrapper;
    wrapper.Open(testsupport::FileURI(path));
    return Contents(wrapper.GetMetadata());
  }

  testsupport::TempDir dir_;
  int files_ = 0;
};

TEST_F(Metadata, ItemsSplitAtTheirFirstEqualsSign) {
  // Only the first "=" separates: "A=B=C" gives key "A" and value "B=C", and "=" alone gives an
  // empty key with an empty value. An item without "=" is dropped. In A=1, B=2, A=3 the repeated
  // key keeps its first place and takes the last value. Spaces are kept. A byte that is not valid
  // UTF-8 becomes 0xDC00 plus the byte, so 0xFF gives U+DCFF.
  struct Case {
    std::vector<std::string> items;
    Fields expected;  // empty: the domain gives no entry
  } cases[] = {
      {{"A=B"}, {{L"A", L"B"}}},
      {{"A==B"}, {{L"A", L"=B"}}},
      {{"A=B=C"}, {{L"A", L"B=C"}}},
      {{"QUERY=a=b=c"}, {{L"QUERY", L"a=b=c"}}},
      {{"URL=http://127.0.0.1/x?a=1&b=2"}, {{L"URL", L"http://127.0.0.1/x?a=1&b=2"}}},
      {{"PROJ=+proj=utm +zone=33 +datum=WGS84"}, {{L"PROJ", L"+proj=utm +zone=33 +datum=WGS84"}}},
      {{"A="}, {{L"A", L""}}},
      {{"=B"}, {{L"", L"B"}}},
      {{"="}, {{L"", L""}}},
      {{"=="}, {{L"", L"="}}},
      {{"no equal sign"}, {}},
      {{""}, {}},
      {{"A=1", "B=2", "A=3"}, {{L"A", L"3"}, {L"B", L"2"}}},
      {{"A==B", "key=value", "plain", " spaced key = spaced value "},
       {{L"A", L"=B"}, {L"key", L"value"}, {L" spaced key ", L" spaced value "}}},
      {{"caf\xc3\xa9=\xe6\x97\xa5\xe6\x9c\xac", "bad\xff=byte\xe9"},
       {{L"caf\u00e9", L"\u65e5\u672c"}, {L"bad\xDCFF", L"byte\xDCE9"}}},
      {{"\"quoted\"=\\back\\slash", "tab\there=x"},
       {{L"\"quoted\"", L"\\back\\slash"}, {L"tab\there", L"x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.front());
    // A line starting with "@" opens a domain, and the items after it belong to that domain.
    std::vector<std::string> lines = {"@custom"};
    lines.insert(lines.end(), c.items.begin(), c.items.end());
    Exported exported = ExportFake(lines);
    // When no item is usable the domain's key is missing altogether; it is not present with an
    // empty list.
    if (c.expected.empty()) {
      EXPECT_TRUE(exported.empty());
    } else {
      EXPECT_EQ(exported, (Exported{{L"custom", c.expected}}));
    }
  }
}

TEST_F(Metadata, EmptyDomainNameIsKeyedDefaultAndTheLaterOfTheTwoWins) {
  // The unnamed domain and one named "DEFAULT" share a single key, so when both exist the order of
  // the domain list decides which is kept.
  EXPECT_EQ(ExportFake({"@", "A=B"}), (Exported{{L"DEFAULT", {{L"A", L"B"}}}}));
  EXPECT_EQ(ExportFake({"@DEFAULT", "from=named", "@", "from=empty"}),
            (Exported{{L"DEFAULT", {{L"from", L"empty"}}}}));
  // The same two domains in the other order: now the named one comes later and replaces the fields
  // as a whole.
  EXPECT_EQ(ExportFake({"@", "from=empty", "@DEFAULT", "from=named"}),
            (Exported{{L"DEFAULT", {{L"from", L"named"}}}}));
  // A later domain without usable items does not remove the earlier one's entry.
  EXPECT_EQ(ExportFake({"@", "from=empty", "@DEFAULT", "unusable"}),
            (Exported{{L"DEFAULT", {{L"from", L"empty"}}}}));
}

TEST_F(Metadata, KeysKeepDomainNamesAndIterateInCodeUnitOrder) {
  Exported exported = ExportFake({"@b", "k=1", "@a", "k=2", "@", "k=3", "@A", "k=4",
                                  "@\xc3\xa9", "k=5"});
  std::vector<std::wstring> keys;
  for (const auto& entry : exported) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"A", L"DEFAULT", L"a", L"b", L"\u00e9"}));
  EXPECT_EQ(exported[L"a"], (Fields{{L"k", L"2"}}));
}

TEST_F(Metadata, MissingOrEmptyListsGiveNoEntries) {
  // Domain "x" has a usable item in both cases, so the empty result comes from the domain list
  // alone.
  EXPECT_TRUE(ExportFake({"!no-domain-list", "@x", "k=v"}).empty());
  EXPECT_TRUE(ExportFake({"!empty-domain-list", "@x", "k=v"}).empty());
  // "none" answers with a null item list, "empty" with an empty one.
  EXPECT_EQ(ExportFake({"@none", "@empty", "!empty", "@kept", "k=v"}),
            (Exported{{L"kept", {{L"k", L"v"}}}}));
}

TEST_F(Metadata, ObjectsAreNewOnEachCallAndOutliveTheWrapper) {
  const std::string path = dir_.file("outlive.raw");
  testsupport::WriteMetadataFake(path, {"@", "k=v", "@other", "x=y"});
  // Declared outside the block so that the objects are still held once the wrapper has been
  // destroyed.
  std::map<std::wstring, boost::shared_ptr<MifObject>> first, second;
  {
    GDALDatasetWrapper wrapper;
    wrapper.Open(testsupport::FileURI(path));
    first = wrapper.GetMetadata();
    second = wrapper.GetMetadata();
  }
  ASSERT_EQ(first.size(), 2u);
  for (const auto& [key, object] : first) {
    // `object` is a reference into the map and adds no count, so 1 means that the map is the sole
    // owner.
    EXPECT_EQ(object.use_count(), 1) << "something else still refers to the object";
    EXPECT_NE(object, second[key]) << "an object was shared between calls";
  }
  // The objects differ between the calls but their fields must not, and they must still be
  // readable without the wrapper.
  EXPECT_EQ(Contents(first), Contents(second));
  EXPECT_EQ(first[L"DEFAULT"]->GetStringFields(), (Fields{{L"k", L"v"}}));
}

TEST_F(Metadata, LockIsHeldWhileAThreadUnsafeDatasetIsRead) {
  for (bool threadUnsafe : {false, true}) {
    SCOPED_TRACE(threadUnsafe ? "thread-unsafe driver" : "thread-safe driver");
    const std::string path = dir_.file(threadUnsafe ? "unsafe.raw" : "safe.raw");
    testsupport::WriteMetadataFake(path, {"@", "a=1", "@second", "b=2"}, threadUnsafe);
    GDALDatasetWrapper wrapper;
    wrapper.Open(testsupport::FileURI(path));
    // The log is cleared after Open, so that only the reads made by GetMetadata are counted.
    testsupport::ResetMetadataLog();
    EXPECT_EQ(wrapper.GetMetadata().size(), 2u);
    // One entry is logged for each of the two domains. It must be true for the thread-unsafe
    // driver and false for the other, so taking the lock needlessly fails as well.
    EXPECT_EQ(testsupport::MetadataLog().lockHeldInGetMetadata,
              std::vector<bool>(2, threadUnsafe));
    EXPECT_FALSE(testsupport::GlobalOpenLockHeldElsewhere()) << "lock kept after the call";
  }
}

TEST_F(Metadata, WrapperWithoutDatasetGivesNoEntries) {
  GDALDatasetWrapper wrapper;
  // Asking before any Open gives an empty map and raises nothing.
  EXPECT_TRUE(wrapper.GetMetadata().empty());
}

// Real files made with GDAL.

Exported WithoutDerived(Exported exported) {
  exported.erase(L"DERIVED_SUBDATASETS");  // GDAL adds it to datasets whose bands allow it
  return exported;
}

std::map<std::wstring, std::wstring> AsMap(const Fields& fields) {
  // Makes comparisons independent of the order in which the items come back from a file. If a key
  // occurred twice, the range constructor would keep the first.
  return std::map<std::wstring, std::wstring>(fields.begin(), fields.end());
}

TEST_F(Metadata, GeoTIFFDefaultImageStructureAndCustomDomains) {
  const std::string path = dir_.file("meta.tif");
  {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(gtiff, nullptr);
    GDALDataset* created = gtiff->Create(path.c_str(), 4, 3, 3, GDT_Byte, nullptr);
    ASSERT_NE(created, nullptr);
    created->SetMetadataItem("AREA_OR_POINT", "Point");
    created->SetMetadataItem("TITLE", "caf\xc3\xa9 map");
    created->SetMetadataItem("FORMULA", "a=b");  // split at the first "=": the value holds "="
    created->SetMetadataItem("SENSOR", "synthetic", "GDALLIB_CUSTOM");
    created->SetMetadataItem("SCENE", "", "GDALLIB_CUSTOM");
    created->SetMetadataItem("ONLY", "a=b=c", "GDALLIB_ONLYEQUALS");
    // Closing writes the dataset out; the file is reopened below and has to hold its metadata by
    // then.
    GDALClose(created);
  }
  Exported exported = WithoutDerived(ExportFile(path));
  std::vector<std::wstring> keys;
  for (const auto& entry : exported) keys.push_back(entry.first);
  // The list is exact, so an unexpected extra domain fails too. IMAGE_STRUCTURE is not set above;
  // GDAL supplies it.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"DEFAULT", L"GDALLIB_CUSTOM", L"GDALLIB_ONLYEQUALS",
                                              L"IMAGE_STRUCTURE"}));
  EXPECT_EQ(AsMap(exported[L"DEFAULT"]),
            (std::map<std::wstring, std::wstring>{{L"AREA_OR_POINT", L"Point"},
                                                  {L"FORMULA", L"a=b"},
                                                  {L"TITLE", L"caf\u00e9 map"}}));
  EXPECT_EQ(exported[L"GDALLIB_ONLYEQUALS"], (Fields{{L"ONLY", L"a=b=c"}}));
  // at() throws when the key is absent, so a missing item fails the test instead of comparing
  // against a new empty string.
  EXPECT_EQ(AsMap(exported[L"GDALLIB_CUSTOM"]).at(L"SENSOR"), L"synthetic");
  EXPECT_EQ(AsMap(exported[L"IMAGE_STRUCTURE"]).at(L"INTERLEAVE"), L"PIXEL");
}

TEST_F(Metadata, VRTDomainsInBothOrdersAndAnXmlDomain) {
  const char* const kTemplate =
      "<VRTDataset rasterXSize=\"2\" rasterYSize=\"2\">\n%s"
      "  <Metadata domain=\"xml:doc\" format=\"xml\"><doc>no equal sign</doc></Metadata>\n"
      "  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n"
      "</VRTDataset>\n";
  const std::string empty =
      "  <Metadata><MDI key=\"from\">empty</MDI><MDI key=\"\">B</MDI>"
      "<MDI key=\"A=\">B</MDI></Metadata>\n";
  const std::string named = "  <Metadata domain=\"DEFAULT\"><MDI key=\"from\">named</MDI></Metadata>\n";
  struct Case {
    std::string domains;
    Fields expected;
  } cases[] = {
      // GDAL sorts these items by key; "A==B" is the key "A" with the value "=B".
      {named + empty, {{L"", L"B"}, {L"A", L"=B"}, {L"from", L"empty"}}},
      {empty + named, {{L"from", L"named"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domains);
    const std::string path = dir_.file("both" + std::to_string(++n) + ".vrt");
    std::vector<char> text(c.domains.size() + std::strlen(kTemplate) + 1);
    std::snprintf(text.data(), text.size(), kTemplate, c.domains.c_str());
    testsupport::WriteFile(path, text.data());
    // The xml: domain is one document, exported whole though it holds no "=".
    EXPECT_EQ(WithoutDerived(ExportFile(path)),
              (Exported{{L"DEFAULT", c.expected},
                        {L"xml:doc", {{L"", L"<doc>no equal sign</doc>\n"}}}}));
  }
}

// Document domains.

TEST_F(Metadata, DocumentDomainsAreExportedWholeOthersSplit) {
  const std::string doc = "<?xpacket begin=\"a\" id=\"W5M0\"?><x:xmpmeta a=\"1\"/>";
  struct Case {
    std::vector<std::string> lines;
    Exported expected;
  } cases[] = {
      {{"@xml:XMP", doc}, {{L"xml:XMP", {{L"", W(doc)}}}}},
      {{"@XML:Upper", "k=v"}, {{L"XML:Upper", {{L"", L"k=v"}}}}},  // the prefix in any case
      {{"@xml:", "<a/>"}, {{L"xml:", {{L"", L"<a/>"}}}}},
      // GDAL keeps a document as one item: only the first is the document.
      {{"@xml:two", "<first a=\"1\"/>", "<second/>"}, {{L"xml:two", {{L"", L"<first a=\"1\"/>"}}}}},
      {{"@xml:blank", ""}, {{L"xml:blank", {{L"", L""}}}}},
      {{"@xml:empty", "!empty"}, {}},
      {{"@xml:none"}, {}},
      // A JSON document likewise, "=" in its strings and all.
      {{"@json:ISIS3", "{\"a\": \"b=c\"}"}, {{L"json:ISIS3", {{L"", L"{\"a\": \"b=c\"}"}}}}},
      {{"@JSON:x", "{}"}, {{L"JSON:x", {{L"", L"{}"}}}}},
      // Not document domains: split at the first "=", items without one left out.
      {{"@xmlish", "<?xpacket begin=\"a\"?>", "<plain/>"}, {{L"xmlish", {{L"<?xpacket begin", L"\"a\"?>"}}}}},
      {{"@", "xml:key=v"}, {{L"DEFAULT", {{L"xml:key", L"v"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    EXPECT_EQ(ExportFake(c.lines), c.expected);
  }
  // Beside other domains, in the same export.
  EXPECT_EQ(ExportFake({"@", "a=1", "@xml:doc", "<d x=\"y\"/>", "@IMAGE_STRUCTURE", "b=2"}),
            (Exported{{L"DEFAULT", {{L"a", L"1"}}},
                      {L"IMAGE_STRUCTURE", {{L"b", L"2"}}},
                      {L"xml:doc", {{L"", L"<d x=\"y\"/>"}}}}));
}

TEST_F(Metadata, WhichDomainsAreDocuments) {
  const std::pair<std::wstring, bool> cases[] = {
      {L"xml:XMP", true}, {L"XML:ESRI", true}, {L"Xml:x", true},  {L"xml:", true},
      {L"xml", false},    {L"xmlish", false},  {L"DEFAULT", false}, {L"", false},
      {L"json:ISIS3", true}, {L"JSON:VICAR", true}, {L"json", false}, {L"jsonish", false},
      {L" xml:x", false}, {L"IMAGE_STRUCTURE", false},
  };
  for (const auto& [domain, document] : cases) {
    EXPECT_EQ(GDALDatasetWrapper::IsDocumentDomain(domain), document) << txt::narrow(domain);
  }
}

// A JPEG made with GDAL, with an XMP packet in its APP1 segment after the start marker: GDAL's
// JPEG driver of this version reads XMP but does not write it.
void WriteXmpJpeg(const std::string& path, const std::string& packet) {
  const std::string plain = path + ".plain.jpg";
  {
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* jpeg = GetGDALDriverManager()->GetDriverByName("JPEG");
    ASSERT_NE(jpeg, nullptr);
    GDALDataset* source = mem->Create("", 8, 6, 1, GDT_Byte, nullptr);
    ASSERT_NE(source, nullptr);
    GDALDataset* made = jpeg->CreateCopy(plain.c_str(), source, FALSE, nullptr, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    GDALClose(made);
    GDALClose(source);
  }
  std::ifstream in(plain, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.substr(0, 2), "\xff\xd8");
  const std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
  const std::size_t length = payload.size() + 2;
  ASSERT_LT(length, 65536u);
  std::string segment = "\xff\xe1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xff);
  testsupport::WriteFile(path, bytes.substr(0, 2) + segment + payload + bytes.substr(2));
}

TEST_F(Metadata, XmpOfAJpegAndAGeoTIFFIsOneValueAsGDALReadsIt) {
  const std::string packet =
      "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jpeg\"/></rdf:RDF>"
      "</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  const std::string jpeg = dir_.file("xmp.jpg");
  WriteXmpJpeg(jpeg, packet);
  // GDAL writes a GeoTIFF's xml:XMP domain into its XMP tag.
  const std::string tiff = dir_.file("xmp.tif");
  {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* created = gtiff->Create(tiff.c_str(), 4, 3, 1, GDT_Byte, nullptr);
    ASSERT_NE(created, nullptr);
    char* document[] = {const_cast<char*>(packet.c_str()), nullptr};
    ASSERT_EQ(created->SetMetadata(document, "xml:XMP"), CE_None);
    GDALClose(created);
  }
  for (const std::string& path : {jpeg, tiff}) {
    SCOPED_TRACE(path);
    GDALDataset* gdal = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    ASSERT_NE(gdal, nullptr);
    char** items = gdal->GetMetadata("xml:XMP");
    ASSERT_NE(items, nullptr) << "GDAL reads no xml:XMP domain";
    const std::string held = items[0] != nullptr ? items[0] : "";
    GDALClose(gdal);
    EXPECT_EQ(held, packet);

    Exported exported = ExportFile(path);
    EXPECT_EQ(exported[L"xml:XMP"], (Fields{{L"", W(held)}}));
  }
}

// GDAL's ISIS3 driver keeps a cube's label as the json:ISIS3 domain: one JSON document, whose
// strings hold "=" here and there (a history entry's command line).
TEST_F(Metadata, IsisLabelIsOneValueAsGDALReadsIt) {
  const std::string cube = dir_.file("label.cub");
  {
    GDALDriver* isis = GetGDALDriverManager()->GetDriverByName("ISIS3");
    ASSERT_NE(isis, nullptr);
    GDALDataset* created = isis->Create(cube.c_str(), 4, 3, 1, GDT_Byte, nullptr);
    ASSERT_NE(created, nullptr);
    char* label[] = {const_cast<char*>("{\"IsisCube\": {\"_type\": \"object\", "
                                       "\"Note\": \"from=a to=b\"}}"),
                     nullptr};
    ASSERT_EQ(created->SetMetadata(label, "json:ISIS3"), CE_None);
    GDALClose(created);
  }
  GDALDataset* gdal = static_cast<GDALDataset*>(GDALOpen(cube.c_str(), GA_ReadOnly));
  ASSERT_NE(gdal, nullptr);
  char** items = gdal->GetMetadata("json:ISIS3");
  ASSERT_NE(items, nullptr) << "GDAL reads no json:ISIS3 domain";
  const std::string held = items[0] != nullptr ? items[0] : "";
  GDALClose(gdal);
  ASSERT_NE(held.find("from=a to=b"), std::string::npos) << held;

  Exported exported = ExportFile(cube);
  EXPECT_EQ(exported[L"json:ISIS3"], (Fields{{L"", W(held)}}));
}

}  // namespace

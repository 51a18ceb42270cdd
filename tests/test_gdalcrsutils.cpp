// GDAL spatial references and PCI strings to CRSs of the host's catalogue.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <string>

#include <boost/lexical_cast.hpp>

#include "gdallib/gdalcrsutils.h"
#include "host/crs.h"

using korlin::gdallib::GDALCRSUtils;

namespace {

// Matches the plain new in FromWkt; the shared pointer calls it when the last owner goes.
struct SrsDeleter {
  void operator()(OGRSpatialReference* srs) const { delete srs; }
};

// The constructor gives back no parse result, so text that GDAL cannot read, the empty string
// included, still yields a non-null pointer to a reference without a definition. The null pointer
// is tested on its own further down.
boost::shared_ptr<OGRSpatialReference> FromWkt(const std::string& wkt) {
  return boost::shared_ptr<OGRSpatialReference>(new OGRSpatialReference(wkt.c_str()), SrsDeleter());
}

// GDAL allocates the exported text, so it is copied into a string and released with CPLFree. An
// unknown code is recorded as a failure but does not stop the test.
std::string WktOf(int epsg) {
  OGRSpatialReference srs;
  EXPECT_EQ(srs.importFromEPSG(epsg), OGRERR_NONE) << epsg;
  char* text = nullptr;
  srs.exportToWkt(&text);
  std::string wkt(text ? text : "");
  CPLFree(text);
  return wkt;
}

// Changes the first match only. If the text is not found, a failure is recorded, so a case cannot
// pass on a definition that was never edited, for instance when GDAL words its WKT differently.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The unit strings must equal GDAL's exported text character for character, AUTHORITY node
// included, because Replace searches for them literally.
const std::string kMetreUnit = "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]";
const std::string kFootUnit = "UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]]";

// Narrows the code one character at a time, which is enough for the ASCII codes expected here. A
// null CRS becomes "(null)", so that one string comparison covers both outcomes.
std::string Code(const boost::shared_ptr<iso::referencing::crs::CoordinateReferenceSystem>& crs) {
  return crs ? std::string(crs->getCode().begin(), crs->getCode().end()) : "(null)";
}

struct WktCase {
  const char* name;
  std::string wkt;
  const char* expected;  // catalogue code, or "(null)"
};

// The unit can overrule the zone code. Code 26943 with a US survey foot unit gives 2227, and 2227
// with a unit named "metre" gives 26943. The unit is recognised by its exact name: "Meters" and
// "METERS" have the same factor 1 but leave 2227 as it is.
TEST(GDALCRSUtils, SpatialReferencesToCatalogueCodes) {
  const std::string ca3 = WktOf(26943);    // NAD83 / California zone 3, metre
  const std::string ca3ft = WktOf(2227);   // the same zone in US survey feet
  // The second closing bracket is the one that ends the PROJCS, so the pattern fits the code of
  // the whole projected system and not that of its geographic base or its unit.
  const std::string ca3Id = "AUTHORITY[\"EPSG\",\"26943\"]]";
  const std::string ca3ftId = "AUTHORITY[\"EPSG\",\"2227\"]]";
  const std::string ftUnitIn2227 =
      "UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]]";
  // A projected system without a usable EPSG code of its own gives null even when its geographic
  // base has one; falling back to the base would treat metres as degrees. The authority name is
  // compared without regard to case, and "+26943" is read as the number 26943, whereas 0, negative
  // codes and 32767 are refused.
  const WktCase cases[] = {
      {"UTM", WktOf(32611), "MORVANE/EPSG/32611"},
      {"geographic", WktOf(4326), "MORVANE/EPSG/4326"},
      {"geographic NAD83", WktOf(4269), "MORVANE/EPSG/4269"},
      {"State Plane metre zone in metres", ca3, "MORVANE/EPSG/26943"},
      {"State Plane foot zone in feet", ca3ft, "MORVANE/EPSG/2227"},
      {"metre zone code with a US survey foot unit", Replace(ca3, kMetreUnit, kFootUnit),
       "MORVANE/EPSG/2227"},
      {"foot zone code with a metre unit", Replace(ca3ft, ftUnitIn2227, kMetreUnit),
       "MORVANE/EPSG/26943"},
      {"foot zone code with a unit named metre goes through the table",
       Replace(ca3ft, ftUnitIn2227, "UNIT[\"metre\",1]"), "MORVANE/EPSG/26943"},
      {"foot zone code with a unit named Meters skips the table",
       Replace(ca3ft, ftUnitIn2227, "UNIT[\"Meters\",1]"), "MORVANE/EPSG/2227"},
      {"foot zone code with a unit named METERS skips the table",
       Replace(ca3ft, ftUnitIn2227, "UNIT[\"METERS\",1]"), "MORVANE/EPSG/2227"},
      {"authority epsg in lower case", Replace(ca3, ca3Id, "AUTHORITY[\"epsg\",\"26943\"]]"),
       "MORVANE/EPSG/26943"},
      {"code with a leading plus", Replace(ca3, ca3Id, "AUTHORITY[\"EPSG\",\"+26943\"]]"),
       "MORVANE/EPSG/26943"},
      {"projected code of another authority, geographic base EPSG",
       Replace(ca3, ca3Id, "AUTHORITY[\"ESRI\",\"26943\"]]"), "(null)"},
      {"projected 32767", Replace(ca3, ca3Id, "AUTHORITY[\"EPSG\",\"32767\"]]"), "(null)"},
      {"projected 0", Replace(ca3, ca3Id, "AUTHORITY[\"EPSG\",\"0\"]]"), "(null)"},
      {"projected negative", Replace(ca3, ca3Id, "AUTHORITY[\"EPSG\",\"-26943\"]]"), "(null)"},
      {"geographic 32767",
       Replace(WktOf(4326), "AUTHORITY[\"EPSG\",\"4326\"]]", "AUTHORITY[\"EPSG\",\"32767\"]]"),
       "(null)"},
      {"EPSG code the catalogue does not hold",
       Replace(WktOf(4326), "AUTHORITY[\"EPSG\",\"4326\"]]", "AUTHORITY[\"EPSG\",\"999999\"]]"),
       "(null)"},
      {"custom projection on an EPSG datum",
       "PROJCS[\"custom\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
       "298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM["
       "\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]],"
       "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",12.5],PARAMETER["
       "\"central_meridian\",7.25],PARAMETER[\"scale_factor\",0.99],PARAMETER[\"false_easting\","
       "1234],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]",
       "(null)"},
      {"local CRS", "LOCAL_CS[\"arbitrary\",UNIT[\"metre\",1]]", "(null)"},
      {"empty definition", "", "(null)"},
  };
  for (const WktCase& k : cases) {
    EXPECT_EQ(Code(GDALCRSUtils::GetCoordinateReferenceSystem(FromWkt(k.wkt))), k.expected)
        << k.name;
  }
}

// Name, kind and number are read from the created object itself, where the table above compares
// just the code. The ASSERTs come first because the lines after them dereference the result.
TEST(GDALCRSUtils, CreatedCRSCarriesProjsNameAndKind) {
  auto utm = GDALCRSUtils::GetCoordinateReferenceSystem(FromWkt(WktOf(32611)));
  ASSERT_TRUE(utm);
  EXPECT_EQ(utm->getName(), L"WGS 84 / UTM zone 11N");
  EXPECT_EQ(utm->getKind(), iso::referencing::crs::CRSKind::Projected);
  EXPECT_EQ(utm->getEPSGCode(), 32611);
  auto geo = GDALCRSUtils::GetCoordinateReferenceSystem(FromWkt(WktOf(4326)));
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->getKind(), iso::referencing::crs::CRSKind::Geographic);
}

// The lookup works on the object it is given and not on a copy, so a caller sees its spatial
// reference changed: the PROJCS has no authority code before the call and "32611" after it.
TEST(GDALCRSUtils, IdentifiedCodesAreLeftOnTheCallersSpatialReference) {
  // A UTM zone whose PROJCS carries no AUTHORITY node: GDAL identifies it from its WGS 84 base.
  auto srs = FromWkt(
      "PROJCS[\"WGS 84 / UTM zone 11N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
      "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],"
      "AUTHORITY[\"EPSG\",\"4326\"]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER["
      "\"central_meridian\",-117],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
      "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],AXIS["
      "\"Northing\",NORTH]]");
  // If the definition already had a code, the check after the call would prove nothing.
  ASSERT_EQ(srs->GetAuthorityCode("PROJCS"), nullptr);
  EXPECT_EQ(Code(GDALCRSUtils::GetCoordinateReferenceSystem(srs)), "MORVANE/EPSG/32611");
  ASSERT_NE(srs->GetAuthorityCode("PROJCS"), nullptr);
  EXPECT_STREQ(srs->GetAuthorityCode("PROJCS"), "32611");
}

// The whole code text has to convert to an int. "26943a" and "26943 " have characters left over,
// "x" has no digits, and 99999999999 is above the int maximum of 2147483647. The exception reaches
// the caller and is not turned into a null CRS.
TEST(GDALCRSUtils, MalformedEpsgCodeTextRaisesBadLexicalCast) {
  const std::string ca3 = WktOf(26943);
  for (const char* code : {"26943a", "x", "26943 ", "99999999999"}) {
    const std::string wkt =
        Replace(ca3, "AUTHORITY[\"EPSG\",\"26943\"]]", std::string("AUTHORITY[\"EPSG\",\"") + code + "\"]]");
    auto srs = FromWkt(wkt);
    // Makes sure the malformed text survived GDAL's parser; otherwise the call below would be
    // tested with some other code.
    ASSERT_STREQ(srs->GetAuthorityCode("PROJCS"), code) << "GDAL changed the code text";
    EXPECT_THROW(GDALCRSUtils::GetCoordinateReferenceSystem(srs), boost::bad_lexical_cast) << code;
  }
}

TEST(GDALCRSUtils, NullSpatialReferenceGivesNull) {
  EXPECT_FALSE(GDALCRSUtils::GetCoordinateReferenceSystem(boost::shared_ptr<OGRSpatialReference>()));
}

// The complete strings are 16 characters wide: projection and zone on the left, padded with
// blanks, and the datum in the last four, so the blanks between them count. "UTM  11     D-02" is
// zone 11 on datum D-02, giving 26911. The last three strings are shorter than that and give null,
// not an exception.
TEST(GDALCRSUtils, PciProjectionStrings) {
  struct Case {
    const wchar_t* pci;
    const char* expected;
  };
  const Case cases[] = {
      {L"UTM  11     D000", "MORVANE/EPSG/32611"},  // WGS 84
      {L"UTM  11     D-01", "MORVANE/EPSG/26711"},  // NAD27
      {L"UTM  11     D-02", "MORVANE/EPSG/26911"},  // NAD83
      {L"LONG/LAT    D000", "MORVANE/EPSG/4326"},
      {L"SPCS 403    D-02", "MORVANE/EPSG/26943"},  // NAD83 / California zone 3
      // GDAL gives datum D122 no EPSG datum, so no zone on it is matched with confidence.
      {L"SPCS 403    D122", "(null)"},
      {L"UTM  11     D122", "(null)"},
      // The NAD27 zone exists in US survey feet only; in metres (the PCI default) it has no code.
      {L"SPCS 403    D-01", "(null)"},
      {L"garbage", "(null)"},
      {L"", "(null)"},
      {L"UTM", "(null)"},
  };
  for (const Case& k : cases) {
    // The PCI strings are plain ASCII, so copying them character by character is enough for the
    // failure message.
    EXPECT_EQ(Code(GDALCRSUtils::GetCoordinateReferenceSystemFromPCI(k.pci)), k.expected)
        << std::string(k.pci, k.pci + wcslen(k.pci));
  }
}

}  // namespace

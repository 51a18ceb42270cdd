#pragma once
// Test GDAL drivers whose datasets carry exactly the metadata a test writes, so that domain
// order, item texts (no "=", several "=", repeated keys) and null or empty lists can be chosen.
//
// A fake file is text: the magic line, then lines that start a domain ("@" and the domain
// name, possibly empty) or give an item of the current domain (the line as it is). A domain
// with no item lines answers GetMetadata with null; the item line "!empty" makes its list
// empty instead. The first line after the magic may be "!no-domain-list" (the domain list is
// null) or "!empty-domain-list" (the domain list has no entries). A line "!band" gives the
// dataset one Byte band (its own metadata is none).
//
// - "GDALLIB_TEST_METADATA" (magic "FAKEMETADATA"): an ordinary, thread-safe driver;
// - "SAR_CEOS" (magic "FAKEMETAUNSAFE"): registered under the short name of the driver the
//   library classes as thread-unsafe, so its datasets need the second-stage open.
// Each GetMetadata call on a fake dataset is counted, and records whether the library's global
// open lock was held during it; so do the other reads the wrapper makes of a fake dataset and
// its band (GCPs, overviews, mask flags, colour table, band metadata), in readsLockHeld.
#include <string>
#include <vector>

namespace testsupport {

struct MetadataDriverLog {
  int metadataCalls = 0;
  std::vector<bool> lockHeldInGetMetadata;
  std::vector<bool> readsLockHeld;
};

// Registers both drivers (once per process) and then initialises the library's environment.
void RegisterMetadataDriversAndInitialize();
// Writes a fake file of the thread-safe driver, or of the thread-unsafe one.
void WriteMetadataFake(const std::string& path, const std::vector<std::string>& lines,
                       bool threadUnsafe = false);
// What the fake datasets saw; Reset clears it.
MetadataDriverLog& MetadataLog();
void ResetMetadataLog();

}  // namespace testsupport

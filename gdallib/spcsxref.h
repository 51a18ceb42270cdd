#pragma once
/// @file
/// The State Plane units table: corrects the EPSG code of a State Plane zone whose linear unit is
/// not the unit of that code (a file tagged with the metre zone's code but written in US survey
/// feet, and the reverse).
///
/// The table is read once per process from "spcs_units_xref.csv" in a data folder. Each row:
///   column 1: EPSG code to be corrected (the key)
///   column 2: any text (the source CRS's name)
///   column 3: EPSG code to use instead
///   column 4: the unit name the correction applies to, as normalised ("US survey foot", "metre")
///   columns 5, 6: any text (the target CRS's name, the zone)
/// Fields are separated by ","; there is no quoting. Rows whose column 1 or 3 is not a positive
/// number (a heading) are skipped; the first empty line ends the table.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gdallib/export.h"

/// One row of the table (a plain value).
class SPCSXRefRecord {
 public:
  virtual ~SPCSXRefRecord() = default;

  /// Column 1: the EPSG code to be corrected.
  std::int32_t epsgCode = 0;
  /// Column 2: the source CRS's name.
  std::string column2;
  /// Column 3: the EPSG code to use instead.
  std::int32_t correctEPSG = 0;
  /// Column 4: the normalised unit name the correction applies to.
  std::string units;
  /// Column 5: the target CRS's name.
  std::string column5;
  /// Column 6: the zone.
  std::string column6;
};

/// A handle on the process-wide table. Constructing one loads the table if it is still empty;
/// instances carry no state of their own. Construction and look-ups are safe from any number of
/// threads at once (the table is guarded by a reader-writer lock). Nothing here raises.
class GDALLIB_API SPCSXRef {
 public:
  /// Loads the table from "spcs_units_xref.csv" in `dataDirectory` unless it already holds a
  /// record. A missing or unreadable file leaves the table empty (the next construction tries
  /// again); it is not an error.
  explicit SPCSXRef(const char* dataDirectory);
  /// A copy is another handle on the same process-wide table; copying loads nothing.
  SPCSXRef(const SPCSXRef& other);
  /// Assignment changes nothing: every handle sees the same table.
  SPCSXRef& operator=(const SPCSXRef& other);
  virtual ~SPCSXRef();

  /// The code to use for a CRS with EPSG `code` whose linear unit is named `units`: the row's
  /// column 3 when the table has a row for `code` whose column 4 equals the normalised unit
  /// name; `code` otherwise. `code` is only read.
  int getCorrectEPSG(int& code, std::string units);
};

/// A line-and-field reader for the table file. The library's own: its members are not exported
/// from libgdallib, so a host program cannot call them. One reader serves one thread.
class CSVFile {
 public:
  /// Opens `path` for reading; a file that cannot be opened gives a reader that is not open.
  explicit CSVFile(const std::string& path);
  virtual ~CSVFile();

  /// Whether the file could be opened.
  bool isOpen();
  /// Reads the next line and appends its fields to `fields`. Runs of delimiters separate fields
  /// (no empty field results); spaces around a field are removed. False at the end of the file,
  /// at an empty line and at a line of delimiters only.
  bool readRow(std::vector<std::string>& fields);

 private:
  std::ifstream file_;
  std::string delimiters_;
};

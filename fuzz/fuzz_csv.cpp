// State Plane table file bytes: the CSV reader on every input, and the table load with lookups.
// The table loads once per process (the first file that yields a row fixes it), so the reader is
// driven directly each time with CSVFile::readRow; SPCSXRef is constructed on each input too,
// which loads the table from the input until one holds a usable row.
// This target is built with gdallib/spcsxref.cpp compiled in, since CSVFile is not exported.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "gdallib/spcsxref.h"

namespace {

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = fuzzsupport::ScratchPath("-csv");
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

const char* const kUnits[] = {"US survey foot", "us_survey_feet", "FT", "metre", "Meters",
                              "m", "kilometre", "", "international_foot"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/spcs_units_xref.csv";
  fuzzsupport::WriteBytes(path, data, size);

  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';

  std::vector<int> codes;
  {
    CSVFile file(path);
    FUZZ_CHECK(file.isOpen());
    std::vector<std::string> fields;
    std::size_t rows = 0;
    while (file.readRow(fields)) {
      FUZZ_CHECK(++rows <= lines);
      FUZZ_CHECK(!fields.empty());
      for (const std::string& field : fields) {
        FUZZ_CHECK(field.find(',') == std::string::npos);
        FUZZ_CHECK(field.find('\n') == std::string::npos);
        FUZZ_CHECK(field.empty() || (field.front() != ' ' && field.back() != ' '));
      }
      codes.push_back(std::atoi(fields[0].c_str()));
      fields.clear();
    }
  }

  SPCSXRef table(ScratchDir().c_str());
  SPCSXRef copy(table);
  codes.push_back(0);
  codes.push_back(-1);
  for (int code : codes) {
    for (const char* units : kUnits) {
      int asked = code;
      const int answer = copy.getCorrectEPSG(asked, units);
      FUZZ_CHECK(asked == code);
      FUZZ_CHECK(answer == code || answer > 0);
    }
  }
  return 0;
}

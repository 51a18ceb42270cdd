// The State Plane units table and its CSV reader.
#include "gdallib/spcsxref.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include <atomic>
#include <mutex>
#include <utility>

#include "gdallib/internal/text.h"

namespace {

// The process-wide table, its lock and the name of its file; made when the library loads.
// The table is filled once, under the lock, before the flag is set (release); it is never
// changed after, so a reader that sees the flag (acquire) reads it without a lock, and many
// threads converting CRSs at once do not contend. A load that finds no rows leaves the flag
// unset, and a later construction tries again.
std::mutex g_tableLock;
std::atomic<bool> g_tableLoaded{false};
std::map<int, SPCSXRefRecord> g_table;
const char* const kXRefFileName = "spcs_units_xref.csv";
// Joins the data folder and the file name.
const char* const kPathSeparator = "/";

const char* const kFieldDelimiters = ",";

struct UnitAlias {
  const char* accepted;
  const char* normalised;
};
const char* const kUSSurveyFoot = "US survey foot";
const char* const kMetre = "metre";
// Tried in this order; the international-foot names normalise to US survey foot as well.
const UnitAlias kUnitAliases[] = {
    {"us_survey_feet", kUSSurveyFoot},     {"us_survey_foot", kUSSurveyFoot},
    {"us survey feet", kUSSurveyFoot},     {"us survey foot", kUSSurveyFoot},
    {"international_foot", kUSSurveyFoot}, {"international_feet", kUSSurveyFoot},
    {"international foot", kUSSurveyFoot}, {"international feet", kUSSurveyFoot},
    {"us feet", kUSSurveyFoot},            {"us foot", kUSSurveyFoot},
    {"us_feet", kUSSurveyFoot},            {"us_foot", kUSSurveyFoot},
    {"feet", kUSSurveyFoot},               {"foot", kUSSurveyFoot},
    {"ft", kUSSurveyFoot},                 {"meters", kMetre},
    {"meter", kMetre},                     {"metre", kMetre},
    {"metres", kMetre},                    {"m", kMetre},
};


// Reads an integer as atoi does (leading white space, sign, digits up to the first non-digit;
// no digits read as 0). A number outside the range of int also reads as 0, where atoi's result
// would be undefined.
int ReadInt(const std::string& text) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

// The text from `begin` to `end` without its leading and trailing spaces (only ' ').
std::string trimSpaces(const char* begin, const char* end) {
  while (begin != end && *begin == ' ') ++begin;
  while (end != begin && *(end - 1) == ' ') --end;
  return std::string(begin, end);
}

std::string normalizeUnitName(const char* name) {
  if (name == nullptr) return std::string();
  for (const UnitAlias& alias : kUnitAliases)
    if (korlin::gdallib::EqualsNoCase(name, alias.accepted)) return alias.normalised;
  return std::string(name);
}

void loadTable(const char* dataDirectory) {
  if (g_tableLoaded.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> exclusive(g_tableLock);
  if (g_tableLoaded.load(std::memory_order_relaxed)) return;  // loaded by another thread meanwhile

  std::string path = dataDirectory ? dataDirectory : "";
  path += kPathSeparator;
  path += kXRefFileName;
  CSVFile file(path);
  if (!file.isOpen()) return;

  std::vector<std::string> fields;
  while (file.readRow(fields)) {
    if (fields.size() >= 6 && ReadInt(fields[0]) > 0 && ReadInt(fields[2]) > 0) {
      SPCSXRefRecord record;
      record.epsgCode = ReadInt(fields[0]);
      record.column2 = fields[1];
      record.correctEPSG = ReadInt(fields[2]);
      record.units = fields[3];
      record.column5 = fields[4];
      record.column6 = fields[5];
      g_table[record.epsgCode] = std::move(record);
    }
    fields.clear();
  }
  if (!g_table.empty()) g_tableLoaded.store(true, std::memory_order_release);
}

}  // namespace

// --- SPCSXRef ---

SPCSXRef::SPCSXRef(const char* dataDirectory) { loadTable(dataDirectory); }

SPCSXRef::SPCSXRef(const SPCSXRef&) {}

SPCSXRef& SPCSXRef::operator=(const SPCSXRef&) { return *this; }

SPCSXRef::~SPCSXRef() = default;

int SPCSXRef::getCorrectEPSG(int& code, std::string units) {
  const int input = code;
  const std::string normalised = normalizeUnitName(units.c_str());
  if (!g_tableLoaded.load(std::memory_order_acquire)) return input;
  auto it = g_table.find(input);
  if (it != g_table.end() && it->second.units == normalised) return it->second.correctEPSG;
  return input;
}

// --- CSVFile ---

CSVFile::CSVFile(const std::string& path)
    : file_(path.c_str(), std::ios::in), delimiters_(kFieldDelimiters) {}

CSVFile::~CSVFile() {
  if (file_.is_open()) file_.close();
}

bool CSVFile::isOpen() { return file_.is_open(); }

bool CSVFile::readRow(std::vector<std::string>& fields) {
  if (!file_.is_open() || file_.eof()) return false;
  std::string line;
  std::getline(file_, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return false;

  // Delimiters by a table of the bytes: the string forms of find_first_of and
  // find_first_not_of call the C library once for every byte of the line.
  bool delimiter[UCHAR_MAX + 1] = {};
  for (char d : delimiters_) delimiter[static_cast<unsigned char>(d)] = true;
  const auto isDelimiter = [&delimiter](char c) { return delimiter[static_cast<unsigned char>(c)]; };
  const char* const end = line.data() + line.size();
  const char* start = std::find_if_not(static_cast<const char*>(line.data()), end, isDelimiter);
  while (start != end) {
    const char* const fieldEnd = std::find_if(start, end, isDelimiter);
    fields.push_back(trimSpaces(start, fieldEnd));
    start = std::find_if_not(fieldEnd, end, isDelimiter);
  }
  return !fields.empty();
}

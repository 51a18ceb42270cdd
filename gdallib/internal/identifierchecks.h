#pragma once
// Which GDAL identifiers the library opens. Identifiers come from identifier URIs, proxy files
// and the sub-dataset lists of files, all of which may come from outside the process, so an
// identifier must name a dataset: a local path, an object of one of GDAL's network file
// systems, a member of an archive, or a sub-dataset of such a file in the form GDAL itself
// reports. Inline documents, standard input, the host's memory files, byte ranges of other
// files and connection strings are refused (see the table in identifierchecks.cpp).
#include <optional>
#include <string>
#include <utility>


namespace korlin {
namespace gdallib {

// Whether the library opens the GDAL identifier `name` (UTF-8, as GDAL is given it).
bool IsOpenableIdentifier(const std::string& name);

// A GDAL identifier that the library opens, checked: made only by Check, so that every open
// takes a checked name and the name of one open is checked once.
class OpenableName {
 public:
  // The identifier (as identifier URIs hold it) as GDAL is given it (UTF-8), when the library
  // opens it; nothing otherwise.
  static std::optional<OpenableName> Check(const std::wstring& identifier);
  const std::string& Utf8() const { return name_; }

 private:
  explicit OpenableName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace gdallib
}  // namespace korlin

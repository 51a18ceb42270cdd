#pragma once
// --stac-collection NAME: the Collection of a run's Items, written once the run's output is
// complete (collection.json beside -o FILE, or --stac-collection-file), from the Items FILE
// holds: so a resumed run's Collection covers the Items of every run that wrote FILE.
#include <string>

#include "options.h"

namespace gdallibinfo {

// The Collection's file as an absolute path; empty without --stac-collection.
std::string StacCollectionPath(const Options& options);

// Reads the Items of options.output and writes their Collection to StacCollectionPath through
// a temporary file beside it and a rename. Returns "" or the message of what went wrong.
std::string WriteStacCollection(const Options& options);

}  // namespace gdallibinfo

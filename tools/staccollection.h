#pragma once
// --stac-collection NAME: the Collection of a run's Items, written once the run's output is
// complete (collection.json beside -o FILE, or --stac-collection-file), from the Items FILE
// holds: so a resumed run's Collection covers the Items of every run that wrote FILE.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "options.h"

namespace gdallibinfo {

// The Collection's file as an absolute path; empty without --stac-collection.
std::string StacCollectionPath(const Options& options);

// A Collection's extent.spatial.bbox for Items' boxes ([west, south, east, north], west > east
// for one across the antimeridian; anything else is passed over): the overall box, its west
// after the widest gap between the boxes' longitude spans, so it crosses the antimeridian
// (west > east) when the Items lie on both sides of it; then for such a box one box per side.
// [[-180, -90, 180, 90]] when no box is given.
nlohmann::ordered_json SpatialExtent(const std::vector<nlohmann::ordered_json>& bboxes);

// Reads the Items of options.output and writes their Collection to StacCollectionPath through
// a temporary file beside it and a rename. Returns "" or the message of what went wrong.
std::string WriteStacCollection(const Options& options);

}  // namespace gdallibinfo

// The path and extent rules of --stac: hrefs relative to the output's folder, and a
// Collection's spatial extent across the antimeridian.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stac.h"
#include "staccollection.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

// An href starts with "./" when the target lies under the folder, otherwise with one "../" for
// each folder to climb. From "/data/out/deep/" to "/other/a.tif" only the root is shared, which
// makes three.
TEST(RelativeHref, WalksUpToTheCommonFolder) {
  struct Case {
    const char* folder;
    const char* target;
    const char* href;
  };
  const Case cases[] = {
      {"/data/out/", "/data/out/a.tif", "./a.tif"},
      {"/data/out", "/data/out/a.tif", "./a.tif"},  // the folder without its last '/'
      {"/data/out/", "/data/out/sub/a.tif", "./sub/a.tif"},
      {"/data/out/", "/data/tiles/a.tif", "../tiles/a.tif"},
      {"/data/out/deep/", "/other/a.tif", "../../../other/a.tif"},
      {"/data/outer/", "/data/out/a.tif", "../out/a.tif"},  // a common prefix that is no folder
      {"/", "/a.tif", "./a.tif"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativeHref(c.folder, c.target), c.href) << c.folder << " " << c.target;
  }
}

// A box is west, south, east, north, and a west greater than its east means that it crosses 180.
TEST(SpatialExtent, OneBoxOrOnePerSideOfTheAntimeridian) {
  struct Case {
    const char* name;
    std::vector<ordered_json> bboxes;
    ordered_json want;
  };
  // Boxes at -170..-160 and 160..170 lie 20 degrees apart across 180 but 320 the other way, so the
  // extent runs from 160 to -160. The overall box comes first, then its part on either side of
  // 180. Without boxes the extent is the whole world, not an empty list.
  const std::vector<Case> cases = {
      {"none", {}, {{-180, -90, 180, 90}}},
      {"one hemisphere, a gap between", {{10, 0, 20, 5}, {30, -5, 40, 1}}, {{10, -5, 40, 5}}},
      {"both sides of 0", {{-10, 0, 0, 5}, {0, 0, 10, 5}}, {{-10, 0, 10, 5}}},
      {"both sides of 180", {{-170, 0, -160, 5}, {160, 1, 170, 6}},
       {{160, 0, -160, 6}, {160, 0, 180, 6}, {-180, 0, -160, 6}}},
      {"an Item across 180", {{170, 0, -170, 10}}, {{170, 0, -170, 10}, {170, 0, 180, 10}, {-180, 0, -170, 10}}},
      {"an Item across 180 and one inside", {{170, 0, -170, 10}, {-175, 2, -172, 3}},
       {{170, 0, -170, 10}, {170, 0, 180, 10}, {-180, 0, -170, 10}}},
      {"the whole world and a box", {{-180, -90, 180, 90}, {10, 0, 20, 5}}, {{-180, -90, 180, 90}}},
      {"a box that is no box is passed over", {{10, 0, 20, 5}, {"a", 0, 1, 1}, {1, 2}}, {{10, 0, 20, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpatialExtent(c.bboxes), c.want) << c.name;
  }
}

}  // namespace
}  // namespace gdallibinfo

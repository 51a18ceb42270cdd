/*
 * Sums up the Items of a finished output file as one STAC Collection and writes it through a
 * temporary file. WriteStacCollection reads the Items back, one a line or from a
 * FeatureCollection, and passes each to a CollectionBuilder, which gathers boxes, times, EPSG
 * codes and asset fields. Collection() then turns that state into JSON, so it has to come after
 * the last Add. Extent does the longitude arithmetic for the builder and for SpatialExtent.
 */
#include "staccollection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "describe.h"
#include "inputs.h"
#include "safetext.h"
#include "stac.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

const char* const kCollectionFileName = "collection.json";
const char* const kCollectionTempSuffix = ".tmp";
const char* const kCollectionDescription = "Rasters described by gdallib-info";
// The tool cannot know the rasters' licence: STAC's word for one not given as SPDX.
const char* const kCollectionLicense = "other";
const char* const kCannotReadItems = "cannot read the Items for the Collection from '";
const char* const kCannotWriteCollection = "cannot write the Collection '";
const char* const kItemsLinesType = "application/x-ndjson";
const char* const kItemsDocumentType = "application/geo+json";
const char* const kCollectionType = "application/json";
constexpr int kCollectionIndent = 2;

std::string FolderOf(const std::string& absolute) {
  // The slash is kept: "/out/items.json" gives "/out/". Without a slash, npos + 1 wraps to 0 and
  // the result is empty.
  return absolute.substr(0, absolute.find_last_of('/') + 1);
}

// The longitude spans of the Items' boxes, merged on the circle: the overall box starts after
// the widest gap between them and ends before it, so Items on both sides of the antimeridian
// give a box with west > east (as STAC writes one that crosses it).
struct Extent {
  // Each span has west <= east, since Add splits the boxes that cross the antimeridian.
  std::vector<std::pair<double, double>> spans;
  // Starts inside out, so that the first box sets both limits.
  double south = 90, north = -90;
  bool any = false;

  void Add(const ordered_json& bbox) {
    if (!bbox.is_array() || bbox.size() != 4) return;
    // All four values are checked before anything is stored, so a bad box leaves the extent
    // untouched.
    for (const ordered_json& v : bbox) {
      if (!v.is_number()) return;
    }
    const double w = bbox[0].get<double>(), s = bbox[1].get<double>();
    const double e = bbox[2].get<double>(), n = bbox[3].get<double>();
    if (w <= e) {
      spans.emplace_back(w, e);
    } else {
      // A box from 170 to -170 becomes the spans 170 to 180 and -180 to -170.
      spans.emplace_back(w, 180.0);
      spans.emplace_back(-180.0, e);
    }
    south = std::min(south, s);
    north = std::max(north, n);
    any = true;
  }

  // The overall box, then for one that crosses the antimeridian one box per side of it.
  ordered_json Boxes() {
    if (!any) return ordered_json::array({ordered_json::array({-180, -90, 180, 90})});
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& span : spans) {
      // Sorted by west, a span can only meet the last merged one. Touching spans join, and the
      // larger east is kept because a span may lie inside the one before: 0 to 50 and 10 to 20
      // stay 0 to 50.
      if (!merged.empty() && span.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, span.second);
      } else {
        merged.push_back(span);
      }
    }
    // The gap through the antimeridian, then the gaps between spans.
    double west = merged.front().first, east = merged.back().second;
    // Spans -180 to -170 and 100 to 110 leave 0 + 70 degrees here and 270 between them, so the box
    // runs from 100 east to -170. A gap between spans has to be strictly wider to win; on a tie
    // the box does not cross the antimeridian.
    double widest = (merged.front().first + 180.0) + (180.0 - merged.back().second);
    for (std::size_t i = 1; i < merged.size(); ++i) {
      const double gap = merged[i].first - merged[i - 1].second;
      if (gap > widest) {
        widest = gap;
        west = merged[i].first;
        east = merged[i - 1].second;
      }
    }
    ordered_json boxes = ordered_json::array();
    // No gap is left anywhere, so the spans go all the way round.
    if (widest <= 0) {
      west = -180;
      east = 180;
    }
    boxes.push_back({west, south, east, north});
    if (west > east) {
      boxes.push_back({west, south, 180.0, north});
      boxes.push_back({-180.0, south, east, north});
    }
    return boxes;
  }
};

// What the Items say of one asset key: its roles and media type while all agree, and for the
// data asset its bands' data types while all agree.
struct AssetSummary {
  // Disagreement has no flag here: the roles are emptied instead, and Collection() leaves empty
  // roles out.
  ordered_json roles;
  ordered_json type;
  bool typeAgrees = true;
  ordered_json bands;
  bool bandsAgree = true;
};

// The data types of an asset's raster:bands, as [{"data_type": ...}, ...]; null without bands.
ordered_json BandTypes(const ordered_json& asset) {
  const auto bands = asset.find("raster:bands");
  if (bands == asset.end() || !bands->is_array() || bands->empty()) return nullptr;
  ordered_json types = ordered_json::array();
  for (const ordered_json& band : *bands) {
    const auto type = band.find("data_type");
    // A band without a type still takes its place, as "other", so that the list keeps one entry
    // per band.
    types.push_back({{"data_type", type != band.end() ? *type : ordered_json("other")}});
  }
  return types;
}

// Gathers Items one at a time, keeping only their summary and not the Items themselves, so memory
// grows with the distinct values found rather than with the number of Items.
class CollectionBuilder {
 public:
  void Add(const ordered_json& item) {
    if (!item.is_object()) return;
    ++items_;
    if (const auto bbox = item.find("bbox"); bbox != item.end()) extent_.Add(*bbox);
    const auto properties = item.find("properties");
    if (properties != item.end() && properties->is_object()) {
      // A single "datetime" can move both ends of the interval, while the start and end fields
      // each move their own. A null one, as in an Item with a range, is passed over by Time.
      Time(*properties, "datetime", true, true);
      Time(*properties, "start_datetime", true, false);
      Time(*properties, "end_datetime", false, true);
      if (const auto epsg = properties->find("proj:epsg");
          epsg != properties->end() && epsg->is_number_integer()) {
        epsgs_.insert(epsg->get<long long>());
      }
    }
    const auto assets = item.find("assets");
    // The Item's box, times and EPSG code have been counted by now, even when it has no assets.
    if (assets == item.end() || !assets->is_object()) return;
    for (const auto& [key, asset] : assets->items()) {
      if (!asset.is_object()) continue;
      const ordered_json roles = asset.value("roles", ordered_json::array());
      const ordered_json type = asset.value("type", ordered_json());
      const ordered_json bands = BandTypes(asset);
      // Distinct sets are kept in the order first seen; a set already there is not added again.
      if (!bands.is_null() && std::find(bandSets_.begin(), bandSets_.end(), bands) == bandSets_.end()) {
        bandSets_.push_back(bands);
      }
      auto [at, fresh] = assets_.try_emplace(key);
      AssetSummary& summary = at->second;
      // The first Item with this key sets the values that later ones are compared with. Items
      // lacking the key do not count as disagreeing.
      if (fresh) {
        order_.push_back(key);
        summary.roles = roles;
        summary.type = type;
        summary.bands = bands;
        continue;
      }
      // Once emptied the roles stay empty: later roles either differ and empty them again, or are
      // empty too.
      if (summary.roles != roles) summary.roles = ordered_json::array();
      if (summary.type != type) summary.typeAgrees = false;
      if (summary.bands != bands) summary.bandsAgree = false;
    }
  }

  ordered_json Collection(const Options& options, const std::string& self, const std::string& items) {
    ordered_json c;
    c["type"] = "Collection";
    c["stac_version"] = kStacVersion;
    c["stac_extensions"] = {kRasterExtension};
    c["id"] = options.stacCollection;
    c["description"] = kCollectionDescription;
    c["license"] = kCollectionLicense;
    c["extent"]["spatial"]["bbox"] = extent_.Boxes();
    // An end for which no Item gave a time is written as null, which STAC reads as open.
    c["extent"]["temporal"]["interval"] = ordered_json::array({ordered_json::array(
        {start_.empty() ? ordered_json() : ordered_json(start_), end_.empty() ? ordered_json() : ordered_json(end_)})});
    ordered_json summaries = ordered_json::object();
    if (!epsgs_.empty()) summaries["proj:epsg"] = epsgs_;
    if (!bandSets_.empty()) summaries["raster:bands"] = bandSets_;
    c["summaries"] = summaries;
    ordered_json itemAssets = ordered_json::object();
    for (const std::string& key : order_) {
      const AssetSummary& summary = assets_.at(key);
      ordered_json asset;
      if (!summary.roles.empty()) asset["roles"] = summary.roles;
      if (summary.typeAgrees && !summary.type.is_null()) asset["type"] = summary.type;
      if (summary.bandsAgree && !summary.bands.is_null()) asset["raster:bands"] = summary.bands;
      if (asset.empty()) asset["title"] = key;  // an item asset needs a field of its own
      itemAssets[key] = asset;
    }
    c["item_assets"] = itemAssets;
    const std::string folder = FolderOf(self);
    // Only the link to the Items can be relative; self and root keep the absolute path.
    const std::string itemsHref = options.stacRelativeHrefs ? RelativeHref(folder, items) : items;
    const bool lines = options.format == Format::kStac;
    c["links"] = {
        {{"rel", "self"}, {"href", self}, {"type", kCollectionType}},
        {{"rel", "root"}, {"href", self}, {"type", kCollectionType}},
        {{"rel", "items"}, {"href", itemsHref}, {"type", lines ? kItemsLinesType : kItemsDocumentType}},
    };
    return c;
  }

  std::size_t items() const { return items_; }

 private:
  void Time(const ordered_json& properties, const char* key, bool start, bool end) {
    const auto value = properties.find(key);
    if (value == properties.end() || !value->is_string()) return;
    const std::string text = value->get<std::string>();
    // Times are compared as text, which follows time order when they share one form and zone, as
    // "2021-03-04T05:06:07Z" does, with the largest unit first.
    if (start && (start_.empty() || text < start_)) start_ = text;
    if (end && (end_.empty() || text > end_)) end_ = text;
  }

  std::size_t items_ = 0;
  Extent extent_;
  std::string start_, end_;
  std::set<long long> epsgs_;
  std::vector<ordered_json> bandSets_;
  std::map<std::string, AssetSummary> assets_;
  // Asset keys as first met, since the map above sorts them by name.
  std::vector<std::string> order_;
};

}  // namespace

ordered_json SpatialExtent(const std::vector<ordered_json>& bboxes) {
  Extent extent;
  for (const ordered_json& bbox : bboxes) extent.Add(bbox);
  return extent.Boxes();
}

std::string StacCollectionPath(const Options& options) {
  // An empty path means that no Collection was asked for, and WriteStacCollection then returns
  // success without reading anything.
  if (options.stacCollection.empty()) return "";
  if (!options.stacCollectionFile.empty()) return AbsolutePath(options.stacCollectionFile);
  return FolderOf(AbsolutePath(options.output)) + kCollectionFileName;
}

std::string WriteStacCollection(const Options& options) {
  const std::string path = StacCollectionPath(options);
  if (path.empty()) return "";
  CollectionBuilder builder;
  std::ifstream in(options.output, std::ios::binary);
  if (!in) return kCannotReadItems + options.output + "': " + std::strerror(errno);
  // Lines are parsed one by one, so one Item is held at a time; a FeatureCollection has to be read
  // whole before it can be parsed.
  if (options.format == Format::kStac) {
    std::string line;
    while (std::getline(in, line)) builder.Add(ParseJsonText(line));
  } else {
    std::stringstream text;
    text << in.rdbuf();
    const ordered_json document = ParseJsonText(text.str());
    // A document without a feature list adds no Items, and the Collection is still written, with
    // the whole world as its extent.
    if (document.is_object() && document.contains("features") && document["features"].is_array()) {
      for (const ordered_json& item : document["features"]) builder.Add(item);
    }
  }
  // Checked before any writing, so a read error reported here leaves an existing Collection as it
  // was.
  if (in.bad()) return kCannotReadItems + options.output + "'";
  const std::string json = JsonText(builder.Collection(options, path, AbsolutePath(options.output)),
                                    kCollectionIndent);
  // Lies in the target's folder, so that the rename stays within one file system; the process id
  // keeps processes running at once from sharing the name.
  const std::string temp = path + kCollectionTempSuffix + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json;
    // Brings write errors out while they can still be checked; the destructor would drop them. The
    // end of this block closes the file before the rename.
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return kCannotWriteCollection + path + "': " + std::strerror(errno);
    }
  }
  // The rename replaces an existing Collection in one step, so readers find the old file or the
  // new one, not a part.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // Taken before std::remove, which may change errno.
    const std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    return kCannotWriteCollection + path + "': " + why;
  }
  return "";
}

}  // namespace gdallibinfo

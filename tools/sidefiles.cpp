#include "sidefiles.h"

#include <algorithm>
#include <map>

namespace gdallibinfo {

// A VRT lists its sources among its files: they are rasters of their own, so a VRT's side files
// are only those named after its whole name.
const char* const kVrtDriver = "VRT";
const char* const kVrtDriverTitle = "Virtual Raster";

namespace {

// The prefix of `name` that its side files begin with: up to and including its last dot, or
// the whole name and a dot.
std::string SidePrefix(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
}

}  // namespace

SideFileLedger::SideFileLedger(std::vector<std::string> names, std::string gdalDir)
    : names_(std::move(names)), gdalDir_(std::move(gdalDir)) {
  std::map<std::string, int> byPrefix;
  groupOf_.assign(names_.size(), -1);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    auto [it, added] = byPrefix.emplace(SidePrefix(names_[i]), static_cast<int>(groups_.size()));
    if (added) groups_.emplace_back();
    groupOf_[i] = it->second;
    groups_[static_cast<std::size_t>(it->second)].members.push_back(static_cast<int>(i));
  }
  // By group: how many names (its own members among them) may be a side file of it.
  std::vector<std::size_t> claimants(groups_.size(), 0);
  ownerGroups_.assign(names_.size(), {});
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
      auto it = byPrefix.find(name.substr(0, dot + 1));
      if (it == byPrefix.end()) continue;
      const Group& group = groups_[static_cast<std::size_t>(it->second)];
      if (group.members.size() == 1 && group.members[0] == static_cast<int>(i)) continue;  // only itself
      ownerGroups_[i].push_back(it->second);
      ++claimants[static_cast<std::size_t>(it->second)];
    }
  }
  mayOwn_.assign(names_.size(), 0);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const int own = groupOf_[i];
    const std::vector<int>& mine = ownerGroups_[i];
    const std::size_t selfClaims = static_cast<std::size_t>(std::count(mine.begin(), mine.end(), own));
    // Another name may be its side file: one outside its group names the group, or its group
    // has other members (each of which names the group).
    mayOwn_[i] = claimants[static_cast<std::size_t>(own)] > selfClaims ? 1 : 0;
  }
  started_.assign(names_.size(), 0);
  done_.assign(names_.size(), 0);
  claimed_.assign(names_.size(), 0);
  dropped_.assign(names_.size(), 0);
}

bool SideFileLedger::Started(std::size_t i) const {
  return started_[i] != 0;
}

int SideFileLedger::StartNextOwner(std::size_t i) {
  for (int g : ownerGroups_[i]) {
    Group& group = groups_[static_cast<std::size_t>(g)];
    while (group.nextStart < group.members.size()) {
      const int m = group.members[group.nextStart++];
      if (started_[static_cast<std::size_t>(m)]) continue;
      // `i` itself among them is started as well, ahead of its own turn: it may own side files
      // of the others (its group has other members), so it is described in any case.
      started_[static_cast<std::size_t>(m)] = 1;
      return m;
    }
  }
  return -1;
}

SideFileLedger::Turn SideFileLedger::StartTurn(std::size_t i) {
  if (started_[i]) return Turn::kStarted;
  started_[i] = 1;
  // A known side file needs no describe, unless it may itself own side files: its claims must
  // be made whatever the order the describes finish in.
  if (claimed_[i] && !mayOwn_[i]) {
    MarkDone(i);
    return Turn::kSideFile;
  }
  return Turn::kDescribe;
}

void SideFileLedger::Record(std::size_t i, const std::vector<CoverageFiles>& coverages) {
  ClaimAll(i, coverages);
  MarkDone(i);
}

SideFileLedger::Left SideFileLedger::LeaveOut(std::size_t i, const std::vector<CoverageFiles>* known) {
  if (started_[i]) return Left::kStarted;
  if (known == nullptr && mayOwn_[i]) {
    dropped_[i] = 1;
    return Left::kDropped;
  }
  started_[i] = 1;
  if (known != nullptr) ClaimAll(i, *known);
  MarkDone(i);
  return Left::kDone;
}

bool SideFileLedger::Dropped(std::size_t i) const {
  return dropped_[i] != 0;
}

void SideFileLedger::ClaimAll(std::size_t owner, const std::vector<CoverageFiles>& coverages) {
  for (const CoverageFiles& coverage : coverages) {
    const bool listsSources = coverage.driver == kVrtDriver;
    for (const std::string& file : coverage.files) Claim(owner, file, listsSources);
  }
}

bool SideFileLedger::OwnersDone(std::size_t i) const {
  for (int g : ownerGroups_[i]) {
    const Group& group = groups_[static_cast<std::size_t>(g)];
    const std::size_t self = (g == groupOf_[i] && done_[i]) ? 1 : 0;
    const std::size_t others = group.members.size() - (g == groupOf_[i] ? 1 : 0);
    if (group.done - self < others) return false;
  }
  return true;
}

bool SideFileLedger::IsSideFile(std::size_t i) const {
  return claimed_[i] != 0;
}

void SideFileLedger::MarkDone(std::size_t i) {
  if (done_[i]) return;
  done_[i] = 1;
  ++groups_[static_cast<std::size_t>(groupOf_[i])].done;
}

// Marks as claimed the name of this folder that file `path` of raster `owner`
// is, when it is named as the owner's side file.
void SideFileLedger::Claim(std::size_t owner, const std::string& path, bool listsSources) {
  if (path.compare(0, gdalDir_.size(), gdalDir_) != 0) return;
  const std::string name = path.substr(gdalDir_.size());
  if (name.find('/') != std::string::npos || name == names_[owner]) return;
  const std::string prefix = listsSources ? names_[owner] + "." : SidePrefix(names_[owner]);
  if (name.compare(0, prefix.size(), prefix) != 0) return;
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it != names_.end() && *it == name) claimed_[static_cast<std::size_t>(it - names_.begin())] = 1;
}

}  // namespace gdallibinfo

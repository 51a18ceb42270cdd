#pragma once
// The side-file ledger of one folder of a scan: which of its files are side files of another
// raster of the same folder, and in which order their describes must start and end so that the
// answer never depends on how many describe at once.
#include <cstddef>
#include <string>
#include <vector>

namespace gdallibinfo {

// GDAL's short name of the VRT driver, and its long name as the output's "driver" gives it.
extern const char* const kVrtDriver;
extern const char* const kVrtDriverTitle;

// What a describe tells the ledger about one coverage of a file.
struct CoverageFiles {
  std::string driver;              // GDAL's short driver name ("GTiff", "VRT")
  std::vector<std::string> files;  // the files GDAL lists, named as GDAL names them
};

// A file X may be a side file of a raster R of the same folder when X begins with R's name up
// to and including its last dot ("a.tif" -> "a.": a.tif.aux.xml, a.tif.msk, a.tfw); it is one
// when R, once described, lists X among its files. A VRT lists its sources too, which are
// rasters of their own: its side files are only those that begin with its whole name and a dot
// ("a.vrt.aux.xml", "a.vrt.ovr").
//
// A file is skipped as a side file only once every possible owner is described, so the owners
// are described first (StartNextOwner) and a file is written only when OwnersDone. The ledger
// has one owner, the run's planner, which calls it from one thread at a time: it takes no lock.
class SideFileLedger {
 public:
  // What to do with a file at its own turn.
  enum class Turn {
    kDescribe,  // describe it
    kStarted,   // it was started ahead of its turn (as a possible owner of another file)
    kSideFile,  // it is a known side file that owns none: skip it without a describe
  };

  // `names`: the folder's file names, sorted in byte order; `gdalDir`: the folder as GDAL names
  // its files ("/abs/dir/", "/vsis3/b/p/", "/vsizip//abs/a.zip/"), ending in "/".
  SideFileLedger(std::vector<std::string> names, std::string gdalDir);
  SideFileLedger(const SideFileLedger&) = delete;
  SideFileLedger& operator=(const SideFileLedger&) = delete;

  std::size_t size() const { return names_.size(); }

  // Whether file `i` has been started, at its turn or ahead of it.
  bool Started(std::size_t i) const;
  // A possible owner of file `i` (`i` itself among them when its prefix names others) not
  // started yet, marked started; -1 when there is none.
  int StartNextOwner(std::size_t i);
  // Starts file `i` at its own turn.
  Turn StartTurn(std::size_t i);
  // Records the describe of file `i`: claims the files of this folder its coverages name as
  // side files, and marks it done.
  void Record(std::size_t i, const std::vector<CoverageFiles>& coverages);

  // What became of a file that a run leaves out at its own turn, undescribed (a file of
  // another share, or one already in the output file of a resumed run).
  enum class Left {
    kStarted,  // it was started ahead of its turn: that describe's answer fills its slot
    kDone,     // it is done: its claims made from what was known of it, or it owns none
    kDropped,  // it may own side files that are not known: it stays unstarted, and a describe
               // of it that another file starts later (StartNextOwner) fills no slot
  };
  // Leaves file `i` out; `known`: its coverages' files as an earlier run recorded them, or null.
  Left LeaveOut(std::size_t i, const std::vector<CoverageFiles>* known);
  // Whether file `i` was left out as kDropped.
  bool Dropped(std::size_t i) const;
  // Whether every possible owner of file `i` other than itself is done: from then on,
  // IsSideFile(i) is final.
  bool OwnersDone(std::size_t i) const;
  // Whether a described raster of this folder claimed file `i` as its side file.
  bool IsSideFile(std::size_t i) const;

 private:
  // The names that share one side-file prefix ("a." for a.tif, a.vrt, a.tfw): together they are
  // the possible owners of every name that begins with that prefix. Kept per group, not per
  // name, so that a folder of names with one common stem stays linear in size.
  struct Group {
    std::vector<int> members;   // ascending
    std::size_t nextStart = 0;  // members before it are all started
    std::size_t done = 0;       // members done
  };

  void MarkDone(std::size_t i);
  void Claim(std::size_t owner, const std::string& path, bool listsSources);
  void ClaimAll(std::size_t owner, const std::vector<CoverageFiles>& coverages);

  const std::vector<std::string> names_;
  const std::string gdalDir_;
  std::vector<Group> groups_;
  std::vector<int> groupOf_;                   // by name: the group of its own prefix
  std::vector<std::vector<int>> ownerGroups_;  // by name: the groups it may be a side file of
  std::vector<unsigned char> mayOwn_;          // by name: another name may be its side file
  std::vector<unsigned char> started_, done_, claimed_, dropped_;
};

}  // namespace gdallibinfo

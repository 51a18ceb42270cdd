#pragma once
// The planner of a run: every decision about its inputs between reading and writing them.
// Which are this run's to describe (its share, and not yet in the file of a resumed run), which
// files of a scan are side files of another raster (the folders' ledgers), in which order the
// describes start (the possible owners of side files first), and when and as what an input is
// emitted (written, or counted as skipped). Its answers depend on the inputs and the describes'
// answers alone, never on how many describe at once or in which order they finish.
//
// It has one owner that calls it one call at a time (the run's scheduler, under its one lock):
// it takes no lock, starts no thread and does no input or output of its own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "describer.h"
#include "inputs.h"
#include "options.h"
#include "output.h"
#include "progress.h"

namespace gdallibinfo {

class Planner {
 public:
  // `resumed`: what the output file of a resumed run holds (nothing otherwise); `window`: the
  // most inputs between admission and emission.
  Planner(const Options& options, ResumedLines& resumed, std::size_t window);
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;

  // Whether another input may be admitted now.
  bool HasRoom() const { return pending_.size() < window_; }
  // Admits the next input; `ahead`, `complete`: what the source knows of the inputs after it.
  void Admit(Item item, std::size_t ahead, bool complete);
  // The last input has been admitted.
  void AdmittedAll();

  // The next describe to start, if one may start now: a possible owner of side files of a file
  // before its own turn, or the first admitted input not started yet.
  bool NextTask(Task& task);
  // The answer to a task from NextTask.
  void Finish(const Task& task, Answer answer);

  // What becomes of the first admitted input once it is ready.
  struct Emitted {
    enum class Kind {
      kWrite,        // write `rendered`, and `errorLine` to stderr
      kSkip,         // nothing to write; `errorLine` (a run failure of another share or of
                     // the resumed file) still goes to stderr
      kOtherInputs,  // the resumed file holds the output of other inputs: the run must end
                     // before it writes anything (`input` is the first input it lacks)
    };
    Kind kind = Kind::kSkip;
    std::string rendered;
    std::string errorLine;
    std::string input;
  };
  // Takes the first admitted input when it is ready to be emitted; false when it is not (or
  // there is none).
  bool Next(Emitted& emitted);
  // Whether every input is admitted and emitted.
  bool Done() const { return admittedAll_ && pending_.empty(); }

  // How many inputs NextTask has settled without a describe so far (skipped, known side files):
  // when it grows, the first input may have become ready.
  std::uint64_t settled() const { return settled_; }

  const Counts& counts() const { return counts_; }
  bool anyFailed() const { return counts_.failed > 0 || counts_.resumedFailed > 0; }

 private:
  // Why an input is left out of this run's output without being described.
  enum class Skip { kNone, kOtherShare, kResumed };

  struct Slot {
    Item item;
    std::uint64_t sequence = 0;
    Skip skip = Skip::kNone;
    bool runFailure = false;     // a failure of the run itself (a listing, a list): retried
    ResumedLines::Line resumed;  // kResumed: what the output file's line says
    bool sideFile = false;       // a known side file that owns none: no describe
    bool started = false;
    bool done = false;
    std::unique_ptr<Answer> answer;
  };

  Slot* Find(std::uint64_t sequence);
  void Drop(Slot& slot);
  bool Ready(const Slot& slot) const;
  bool OtherInputs(const Slot& slot);
  bool IsSideFile(const Slot& slot) const;

  const Options& options_;
  ResumedLines& resumed_;
  const std::size_t window_;
  std::deque<Slot> pending_;  // admitted and not yet emitted, in input order
  std::uint64_t nextSequence_ = 0;
  // Answers of files of a scan described ahead of their admission.
  std::map<std::pair<const Folder*, int>, std::unique_ptr<Answer>> ahead_;
  bool admittedAll_ = false;
  bool checkedFirst_ = false;
  std::uint64_t settled_ = 0;
  Counts counts_;
};

}  // namespace gdallibinfo

#include "planner.h"

#include "sink.h"

namespace gdallibinfo {

Planner::Planner(const Options& options, ResumedLines& resumed, std::size_t window)
    : options_(options), resumed_(resumed), window_(window) {}

void Planner::Admit(Item item, std::size_t ahead, bool complete) {
  pending_.emplace_back();
  Slot& slot = pending_.back();
  slot.item = std::move(item);
  slot.sequence = nextSequence_++;
  slot.runFailure = slot.item.failure == Failure::kRetry;
  if (!options_.shard.Contains(slot.item.input)) {
    slot.skip = Skip::kOtherShare;
  } else if (options_.resume && resumed_.Take(InputKey(slot.item.input), slot.resumed)) {
    slot.skip = Skip::kResumed;
    if (slot.resumed.failed) ++counts_.resumedFailed;
  }
  if (slot.item.folder && slot.item.folder->ledger->Started(static_cast<std::size_t>(slot.item.index))) {
    slot.started = true;  // described ahead: its answer is waiting, or on its way
    auto it = ahead_.find({slot.item.folder.get(), slot.item.index});
    if (it != ahead_.end()) {
      slot.answer = std::move(it->second);
      slot.done = true;
      ahead_.erase(it);
    }
  }
  ++counts_.admitted;
  counts_.known = counts_.admitted + ahead;
  counts_.allKnown = complete;
}

void Planner::AdmittedAll() {
  admittedAll_ = true;
  counts_.known = counts_.admitted;
  counts_.allKnown = true;
}

bool Planner::NextTask(Task& task) {
  for (Slot& slot : pending_) {
    const bool skipped = slot.skip != Skip::kNone;
    if (slot.item.folder && !skipped) {
      Folder& folder = *slot.item.folder;
      const int owner = folder.ledger->StartNextOwner(static_cast<std::size_t>(slot.item.index));
      if (owner >= 0) {
        task = Task();
        task.item.input = folder.Input(static_cast<std::size_t>(owner));
        task.item.folder = slot.item.folder;
        task.item.index = owner;
        task.sequence = Task::kAhead;
        return true;
      }
    }
    if (slot.started) continue;
    slot.started = true;
    // A skipped input is not described, unless it is a failure of the run, whose line on
    // stderr every share gives.
    if (skipped && !slot.runFailure) {
      Drop(slot);
      continue;
    }
    if (slot.item.folder) {
      const SideFileLedger::Turn turn =
          slot.item.folder->ledger->StartTurn(static_cast<std::size_t>(slot.item.index));
      if (turn == SideFileLedger::Turn::kStarted) continue;  // described ahead: Finish fills the slot
      if (turn == SideFileLedger::Turn::kSideFile) {
        slot.sideFile = true;
        slot.answer = std::make_unique<Answer>();
        slot.done = true;
        ++settled_;
        continue;
      }
    }
    task = Task();
    task.item = slot.item;
    task.sequence = slot.sequence;
    return true;
  }
  return false;
}

Planner::Slot* Planner::Find(std::uint64_t sequence) {
  if (pending_.empty() || sequence < pending_.front().sequence) return nullptr;
  const std::uint64_t at = sequence - pending_.front().sequence;
  return at < pending_.size() ? &pending_[static_cast<std::size_t>(at)] : nullptr;
}

// A skipped input, left out undescribed. A file of a scan that may own side files makes its
// claims from its line in the output file when resumed; of another share, it stays undescribed
// unless a file of this share turns out to need its claims.
void Planner::Drop(Slot& slot) {
  slot.answer = std::make_unique<Answer>();
  if (slot.item.folder) {
    const bool known = slot.skip == Skip::kResumed && slot.resumed.hasFiles;
    const SideFileLedger::Left left = slot.item.folder->ledger->LeaveOut(
        static_cast<std::size_t>(slot.item.index), known ? &slot.resumed.coverages : nullptr);
    slot.resumed.coverages.clear();
    if (left == SideFileLedger::Left::kStarted) return;  // described ahead: Finish fills the slot
  }
  slot.done = true;
  ++settled_;
}

void Planner::Finish(const Task& task, Answer answer) {
  const Item& item = task.item;
  if (item.folder && item.index >= 0) {
    item.folder->ledger->Record(static_cast<std::size_t>(item.index), answer.files);
    answer.files.clear();
    answer.files.shrink_to_fit();
  }
  Slot* slot = task.sequence == Task::kAhead ? nullptr : Find(task.sequence);
  if (slot == nullptr) {
    for (Slot& s : pending_) {
      if (s.item.folder == item.folder && s.item.index == item.index) {
        slot = &s;
        break;
      }
    }
  }
  if (slot != nullptr) {
    slot->answer = std::make_unique<Answer>(std::move(answer));
    slot->done = true;
    return;
  }
  // A skipped file described for its claims after its slot went: nothing to fill.
  if (item.folder->ledger->Dropped(static_cast<std::size_t>(item.index))) return;
  ahead_[{item.folder.get(), item.index}] = std::make_unique<Answer>(std::move(answer));
}

bool Planner::Ready(const Slot& slot) const {
  if (!slot.done) return false;
  if (!slot.item.folder || slot.skip != Skip::kNone) return true;
  return slot.item.folder->ledger->OwnersDone(static_cast<std::size_t>(slot.item.index));
}

bool Planner::IsSideFile(const Slot& slot) const {
  return slot.item.folder &&
         (slot.sideFile || slot.item.folder->ledger->IsSideFile(static_cast<std::size_t>(slot.item.index)));
}

// Whether `slot`, about to be emitted, shows that the file of a resumed run is the output of
// other inputs. That file holds the lines of this run's inputs from its first on (its run
// failures aside, done again): the first input of this run's share that has a line (no side
// file, no non-raster) must be one of them. Nothing of this run is written before it.
bool Planner::OtherInputs(const Slot& slot) {
  if (checkedFirst_ || slot.runFailure || slot.skip == Skip::kOtherShare) return false;
  if (slot.skip == Skip::kNone && (slot.answer->nonRaster || IsSideFile(slot))) return false;
  checkedFirst_ = true;
  return options_.resume && slot.skip != Skip::kResumed && resumed_.inputs() > 0;
}

bool Planner::Next(Emitted& emitted) {
  if (pending_.empty() || !Ready(pending_.front())) return false;
  Slot slot = std::move(pending_.front());
  pending_.pop_front();
  // The claims it reads are final: all its owners are done.
  emitted = Emitted();
  if (OtherInputs(slot)) {
    emitted.kind = Emitted::Kind::kOtherInputs;
    emitted.input = slot.item.input;
    return true;
  }
  Answer& answer = *slot.answer;
  if (slot.runFailure) ++counts_.runFailures;
  emitted.kind = Emitted::Kind::kSkip;
  if (slot.skip != Skip::kNone) {
    ++(slot.skip == Skip::kResumed ? counts_.resumed : counts_.otherShares);
    if (slot.runFailure) emitted.errorLine = std::move(answer.errorLine);
  } else if (IsSideFile(slot)) {
    ++counts_.sideFiles;
  } else if (answer.nonRaster) {
    ++counts_.nonRasters;
  } else {
    emitted.kind = Emitted::Kind::kWrite;
    emitted.rendered = std::move(answer.rendered);
    emitted.errorLine = std::move(answer.errorLine);
    ++counts_.written;
    counts_.coverages += answer.coverages;
    if (answer.failed) ++counts_.failed;
  }
  ++counts_.finished;
  return true;
}

}  // namespace gdallibinfo

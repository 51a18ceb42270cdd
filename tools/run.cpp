#include "run.h"

#include <cpl_vsi.h>
#include <gdal.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "describe.h"
#include "gdallib/environment.h"
#include "gdallib/networklisting.h"
#include "lineformats.h"
#include "output.h"
#include "progress.h"
#include "safetext.h"
#include "workers.h"

namespace gdallibinfo {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kMinWindow = 64;
// Workers once an S3 input comes (without --jobs): a describe of an S3 object spends nearly all
// its time waiting for answers, so many more of them than cores keep the cores busy.
constexpr std::size_t kNetworkJobs = 64;
const char* const kS3UriPrefix = "s3://";
constexpr std::size_t kWindowPerJob = 4;
constexpr std::chrono::milliseconds kWriterTick{100};
constexpr int kSignalPollMilliseconds = 500;
// Sent by the run to its own signal thread when it ends, so that thread need not time out.
constexpr int kWakeSignal = SIGUSR2;
const char* const kNoSignRequest = "AWS_NO_SIGN_REQUEST";
// The "input" of a failure to read a list of inputs.
const char* const kListsInput = "(inputs)";
const char* const kMessagePrefix = "gdallib-info: ";
// Requests on a channel at once: the one its worker describes and the next, waiting.
constexpr std::size_t kRequestsPerChannel = 2;
// The input's worker process ended while describing it (GDAL crashed on it, or it was killed).
const char* const kWorkerEndedMessage = "The worker process describing this input ended.";

// Whether the first byte of a file (or the end of an empty one) can be read.
bool Readable(const std::string& gdalName) {
  VSILFILE* file = VSIFOpenL(gdalName.c_str(), "rb");
  if (file == nullptr) return false;
  char byte = 0;
  const bool read = VSIFReadL(&byte, 1, 1, file) == 1 || VSIFEofL(file) != 0;
  VSIFCloseL(file);
  return read;
}

// What a worker hands to the writer for one input.
struct Result {
  std::string text;   // the input's output: a JSON line or a text block
  ordered_json json;  // --json: the input's object
  std::string errorLine;
  std::vector<CoverageFiles> files;  // a scanned file: its coverages' files, for the ledger
  std::size_t coverages = 0;
  bool failed = false;
  bool nonRaster = false;  // a scanned file that no raster driver takes: skipped
  bool sideFile = false;   // a scanned file another raster claimed before it was described
};

// What describing one input needs to know of it, in a form that a worker process can be sent.
struct Request {
  std::string input;
  std::string error, detail;  // an input that failed before any describe
  std::string reason;         // and the system's reason, if any
  bool scanned = false;       // a file found by a scan: tell a non-raster from a failure
  std::string gdalName;       // a scanned file's name for GDAL
  bool noSign = false;        // a scanned file of a public S3 prefix
  // A file of an S3 folder whose listing the run registered with the library: the worker
  // registers it too (the names travel once per folder and channel).
  std::string listingFolder;
  std::vector<std::string> listingNames;
};

Request RequestOf(const Item& item) {
  Request request;
  request.input = item.input;
  request.error = item.error;
  request.detail = item.detail;
  request.reason = item.reason;
  if (item.folder && item.index >= 0) {
    request.scanned = true;
    request.gdalName = item.folder->GdalName(static_cast<std::size_t>(item.index));
    request.noSign = item.folder->noSign;
    if (item.folder->listing) request.listingFolder = item.folder->gdalDir;
  }
  return request;
}

std::string Encode(const Request& request) {
  WireWriter w;
  w.Text(request.input);
  w.Flag(request.scanned);
  w.Text(request.gdalName);
  w.Flag(request.noSign);
  w.Text(request.listingFolder);
  w.Size(request.listingNames.size());
  for (const std::string& name : request.listingNames) w.Text(name);
  return std::move(w.bytes());
}

Request DecodeRequest(const std::string& bytes) {
  WireReader r(bytes);
  Request request;
  request.input = r.Text();
  request.scanned = r.Flag();
  request.gdalName = r.Text();
  request.noSign = r.Flag();
  request.listingFolder = r.Text();
  request.listingNames.resize(r.Size());
  for (std::string& name : request.listingNames) name = r.Text();
  return request;
}

std::string Encode(const Result& result, Format format) {
  WireWriter w;
  // --json: the object itself, in CBOR, which keeps text that is not UTF-8 byte for byte.
  if (format == Format::kJson) {
    const std::vector<std::uint8_t> cbor = ordered_json::to_cbor(result.json);
    w.Text(std::string(cbor.begin(), cbor.end()));
  } else {
    w.Text(result.text);
  }
  w.Text(result.errorLine);
  w.Size(result.files.size());
  for (const CoverageFiles& coverage : result.files) {
    w.Text(coverage.driver);
    w.Size(coverage.files.size());
    for (const std::string& file : coverage.files) w.Text(file);
  }
  w.Size(result.coverages);
  w.Flag(result.failed);
  w.Flag(result.nonRaster);
  return std::move(w.bytes());
}

std::shared_ptr<Result> DecodeResult(const std::string& bytes, Format format) {
  WireReader r(bytes);
  auto result = std::make_shared<Result>();
  if (format == Format::kJson) {
    const std::string cbor = r.Text();
    result->json = ordered_json::from_cbor(cbor.begin(), cbor.end());
  } else {
    result->text = r.Text();
  }
  result->errorLine = r.Text();
  result->files.resize(r.Size());
  for (CoverageFiles& coverage : result->files) {
    coverage.driver = r.Text();
    coverage.files.resize(r.Size());
    for (std::string& file : coverage.files) file = r.Text();
  }
  result->coverages = r.Size();
  result->failed = r.Flag();
  result->nonRaster = r.Flag();
  return result;
}

// Describes one input in this process, on the calling thread (`capture` is its own).
std::shared_ptr<Result> DescribeRequest(const Options& options, const Request& request,
                                        MessageCapture& capture) {
  const bool stac = options.format == Format::kStac;  // Items need no metadata domains
  const DescribeOptions describeOptions{options.ignoreGeoreferencing, options.metadata && !stac,
                                        stac, options.stacCollection, !request.scanned};
  Described described = request.error.empty()
                            ? DescribeInput(request.input, describeOptions, capture)
                            : FailedInput(request.input, request.error, request.reason, request.detail);
  auto result = std::make_shared<Result>();
  result->failed = !described.error.empty();
  result->coverages = described.coverages;
  if (request.scanned) {
    if (result->failed) {
      // Only a failed file pays for this: a file that no raster driver recognises is not a
      // raster of the scan; one a driver takes and cannot open is a failed input.
      std::unique_ptr<ThreadLocalItem> sign;
      if (request.noSign) sign = std::make_unique<ThreadLocalItem>(kNoSignRequest, "YES");
      // A file that cannot be read at all (no access, a network failure) is not known to be
      // no raster: it stays a failed input.
      result->nonRaster =
          GDALIdentifyDriverEx(request.gdalName.c_str(), GDAL_OF_RASTER, nullptr, nullptr) == nullptr &&
          Readable(request.gdalName);
    }
    result->files = std::move(described.files);
  }
  if (result->failed) result->errorLine = ErrorLine(described);
  switch (options.format) {
    case Format::kJson:
      result->json = std::move(described.json);
      break;
    case Format::kJsonLines:
      result->text = JsonLine(described.json);
      break;
    case Format::kStac:
      for (const ordered_json& item : described.items) result->text += JsonLine(item);
      break;
    case Format::kText: {
      std::ostringstream text;
      PrintText(described.json, text);
      text << "\n";
      result->text = text.str();
      break;
    }
  }
  return result;
}

// Why an input is left out of this run's output without being described.
enum class Skip { kNone, kOtherShare, kResumed };

struct Slot {
  Item item;
  Skip skip = Skip::kNone;
  bool runFailure = false;  // a failure of the run itself (a listing, a list): retried
  ResumedLines::Line resumed;  // kResumed: what the output file's line says
  bool started = false;
  bool done = false;
  std::shared_ptr<Result> result;
};

// A file of a scan described ahead of its turn, because a file before it may be its side file.
struct Task {
  Slot* slot = nullptr;  // the slot to fill, or null for a file described ahead
  std::shared_ptr<Folder> folder;
  int index = -1;
  Item item;
};

class Scheduler {
 public:
  Scheduler(const Options& options, InputSource& source, Progress& progress, Output& output,
            ResumedLines& resumed, WorkerProcesses* workers)
      : options_(options),
        source_(source),
        progress_(progress),
        out_(output),
        resumed_(resumed),
        processes_(workers),
        window_(std::max(kMinWindow, kWindowPerJob * MaxJobs(options))) {}

  // The workers to start with: --jobs, else the number of cores.
  static std::size_t Jobs(const Options& options) {
    if (options.jobs > 0) return options.jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
  }
  // The most workers a run may have: without --jobs, kNetworkJobs once an S3 input comes.
  static std::size_t MaxJobs(const Options& options) {
    return options.jobs > 0 ? options.jobs : std::max(Jobs(options), kNetworkJobs);
  }

  // Starts workers until there are `count` of them (never fewer than there are).
  void StartWorkers(std::size_t count);
  void JoinWorkers();

  void Read();
  // Describes inputs until the last; `channel` is this thread's own channel to the workers.
  void Work(std::size_t channel);
  enum class End { kComplete, kInterrupted, kOutputFailed };
  // Writes in order until the last input, an interruption or a failure to write.
  End Write();
  void Interrupt();
  // Held while one input's output is written, so that no exit tears it.
  std::mutex& OutputLock() { return output_; }

  const Counts& counts() const { return counts_; }
  bool anyFailed() const { return counts_.failed > 0 || counts_.resumedFailed > 0; }

 private:
  bool PickTask(Task& task);
  // A task sent to a worker (its answer to come), or described already.
  struct Started {
    Task task;
    bool sent = false;
    std::shared_ptr<Result> result;
  };
  // `listed`: the folders whose listings this channel's worker has been sent.
  Started Start(const Task& task, MessageCapture& capture, std::size_t channel,
                std::set<std::string>& listed) const;
  std::shared_ptr<Result> Complete(Started& started, MessageCapture& capture,
                                   std::size_t channel) const;
  // The answer for an input that failed in the tool itself, with `error` as its message.
  std::shared_ptr<Result> Failed(const Item& item, const std::string& error,
                                 MessageCapture& capture) const;
  void Finish(const Task& task, std::shared_ptr<Result> result);
  bool Ready(const Slot& slot) const;
  bool Emit(const Slot& slot);
  void Drop(Slot& slot);

  const Options& options_;
  InputSource& source_;
  Progress& progress_;
  Output& out_;
  ResumedLines& resumed_;
  WorkerProcesses* const processes_;  // null: every describe runs in this process
  const std::size_t window_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Slot> pending_;  // read and not yet written, in input order
  std::map<std::pair<const Folder*, int>, std::shared_ptr<Result>> ahead_;
  bool readDone_ = false;
  bool stop_ = false;
  Counts counts_;

  std::mutex output_;
  ordered_json document_ = ordered_json::array();

  std::mutex workersLock_;  // taken alone
  std::vector<std::thread> workers_;
};

void Scheduler::StartWorkers(std::size_t count) {
  std::lock_guard<std::mutex> hold(workersLock_);
  while (workers_.size() < count) {
    const std::size_t channel = workers_.size();  // the thread's own channel to the workers
    workers_.emplace_back([this, channel] { Work(channel); });
  }
}

void Scheduler::JoinWorkers() {
  std::lock_guard<std::mutex> hold(workersLock_);
  for (std::thread& w : workers_) w.join();
}

// Whether an input is read over the network: an S3 URI, or an object found in an S3 prefix.
bool IsNetworkInput(const Item& item) {
  if (item.folder) return item.folder->s3;
  return item.input.size() > std::strlen(kS3UriPrefix) &&
         std::equal(kS3UriPrefix, kS3UriPrefix + std::strlen(kS3UriPrefix), item.input.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void Scheduler::Read() {
  Item item;
  bool network = false;
  for (;;) {
    bool more = false;
    try {
      more = source_.Next(item);
    } catch (const std::exception& e) {
      item = Item();
      item.input = kListsInput;
      item.error = e.what();
      more = true;
    }
    if (more && !network && IsNetworkInput(item)) {
      network = true;
      StartWorkers(MaxJobs(options_));
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!more || stop_) break;
    changed_.wait(hold, [this] { return stop_ || pending_.size() < window_; });
    if (stop_) break;
    pending_.emplace_back();
    Slot& slot = pending_.back();
    slot.item = std::move(item);
    slot.runFailure = slot.item.error == kListFailedMessage || slot.item.input == kListsInput;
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
        slot.result = std::move(it->second);
        slot.done = true;
        ahead_.erase(it);
      }
    }
    ++counts_.admitted;
    bool complete = false;
    counts_.known = counts_.admitted + source_.Ahead(complete);
    counts_.allKnown = complete;
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> hold(lock_);
  readDone_ = true;
  counts_.known = counts_.admitted;
  counts_.allKnown = true;
  changed_.notify_all();
}

// Under the lock: the next describe, first the possible owners of side files before them.
bool Scheduler::PickTask(Task& task) {
  for (Slot& slot : pending_) {
    const bool skipped = slot.skip != Skip::kNone;
    if (slot.item.folder && !skipped) {
      Folder& folder = *slot.item.folder;
      const int owner = folder.ledger->StartNextOwner(static_cast<std::size_t>(slot.item.index));
      if (owner >= 0) {
        task = Task();
        task.folder = slot.item.folder;
        task.index = owner;
        task.item.input = folder.Input(owner);
        task.item.folder = slot.item.folder;
        task.item.index = owner;
        return true;
      }
    }
    if (slot.started) continue;
    slot.started = true;
    // A skipped input is not described, unless it is a failure of the run, whose line on
    // stderr every share gives.
    if (skipped && !slot.runFailure) {
      Drop(slot);
      changed_.notify_all();  // the writer may go on: it need not wait for its next tick
      continue;
    }
    if (slot.item.folder) {
      const SideFileLedger::Turn turn =
          slot.item.folder->ledger->StartTurn(static_cast<std::size_t>(slot.item.index));
      if (turn == SideFileLedger::Turn::kStarted) continue;  // described ahead: Finish fills the slot
      if (turn == SideFileLedger::Turn::kSideFile) {
        slot.result = std::make_shared<Result>();
        slot.result->sideFile = true;
        slot.done = true;
        changed_.notify_all();
        continue;
      }
    }
    task = Task();
    task.slot = &slot;
    task.item = slot.item;
    return true;
  }
  return false;
}

// Sends `task` to the channel's worker, or describes it here: an input that failed before any
// describe, or one whose worker has ended.
Scheduler::Started Scheduler::Start(const Task& task, MessageCapture& capture,
                                    std::size_t channel, std::set<std::string>& listed) const {
  Started started;
  started.task = task;
  try {
    Request request = RequestOf(task.item);
    if (!request.listingFolder.empty() && listed.insert(request.listingFolder).second) {
      request.listingNames = task.item.folder->names;
    }
    if (processes_ != nullptr && request.error.empty() &&
        processes_->Send(channel, Encode(request))) {
      started.sent = true;
      return started;
    }
    started.result = DescribeRequest(options_, request, capture);
  } catch (const std::exception& e) {
    started.result = Failed(task.item, e.what(), capture);
  }
  return started;
}

// The answer to a started task.
std::shared_ptr<Result> Scheduler::Complete(Started& started, MessageCapture& capture,
                                            std::size_t channel) const {
  if (!started.sent) return std::move(started.result);
  try {
    std::string answer;
    switch (processes_->Receive(channel, answer)) {
      case WorkerProcesses::Outcome::kAnswered:
        return DecodeResult(answer, options_.format);
      case WorkerProcesses::Outcome::kEnded:
        return Failed(started.task.item, kWorkerEndedMessage, capture);
      case WorkerProcesses::Outcome::kGone:
        break;
    }
    return DescribeRequest(options_, RequestOf(started.task.item), capture);
  } catch (const std::exception& e) {  // the tool's own fault: that input fails, the run goes on
    return Failed(started.task.item, e.what(), capture);
  }
}

std::shared_ptr<Result> Scheduler::Failed(const Item& item, const std::string& error,
                                          MessageCapture& capture) const {
  Request failed = RequestOf(item);
  failed.error = error;
  return DescribeRequest(options_, failed, capture);
}

// Under the lock: a skipped input, left out undescribed. A file of a scan that may own side
// files makes its claims from its line in the output file when resumed; of another share, it
// stays undescribed unless a file of this share turns out to need its claims.
void Scheduler::Drop(Slot& slot) {
  slot.result = std::make_shared<Result>();
  if (slot.item.folder) {
    const bool known = slot.skip == Skip::kResumed && slot.resumed.hasFiles;
    const SideFileLedger::Left left = slot.item.folder->ledger->LeaveOut(
        static_cast<std::size_t>(slot.item.index), known ? &slot.resumed.coverages : nullptr);
    slot.resumed.coverages.clear();
    if (left == SideFileLedger::Left::kStarted) return;  // described ahead: Finish fills the slot
  }
  slot.done = true;
}

// Under the lock: stores an answer and the side files it names.
void Scheduler::Finish(const Task& task, std::shared_ptr<Result> result) {
  const Item& item = task.slot != nullptr ? task.slot->item : task.item;
  if (item.folder && item.index >= 0) {
    item.folder->ledger->Record(static_cast<std::size_t>(item.index), result->files);
    result->files.clear();
    result->files.shrink_to_fit();
  }
  if (task.slot != nullptr) {
    task.slot->result = std::move(result);
    task.slot->done = true;
    return;
  }
  for (Slot& slot : pending_) {
    if (slot.item.folder == task.folder && slot.item.index == task.index) {
      slot.result = std::move(result);
      slot.done = true;
      return;
    }
  }
  // A skipped file described for its claims after its slot went: nothing to fill.
  if (task.folder->ledger->Dropped(static_cast<std::size_t>(task.index))) return;
  ahead_[{task.folder.get(), task.index}] = std::move(result);
}

void Scheduler::Work(std::size_t channel) {
  MessageCapture capture;
  // With worker processes, a second request waits in the channel while the worker describes the
  // first, so that it never waits for this thread; without, one describe at a time.
  const std::size_t depth = processes_ != nullptr ? kRequestsPerChannel : 1;
  std::deque<Started> inFlight;
  std::set<std::string> listed;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Task task;
    bool picked = false;
    if (inFlight.empty()) {
      changed_.wait(hold, [&] {
        if (stop_) return true;
        picked = PickTask(task);
        return picked || (readDone_ && pending_.empty());
      });
      if (!picked) return;
    } else if (inFlight.size() < depth && !stop_) {
      picked = PickTask(task);
    }
    if (picked) {
      hold.unlock();
      inFlight.push_back(Start(task, capture, channel, listed));
      hold.lock();
      continue;
    }
    Started oldest = std::move(inFlight.front());
    inFlight.pop_front();
    hold.unlock();
    std::shared_ptr<Result> result = Complete(oldest, capture, channel);
    hold.lock();
    Finish(oldest.task, std::move(result));
    changed_.notify_all();
  }
}

// Under the lock: the first pending input can be written (or dropped).
bool Scheduler::Ready(const Slot& slot) const {
  if (!slot.done) return false;
  if (!slot.item.folder || slot.skip != Skip::kNone) return true;
  return slot.item.folder->ledger->OwnersDone(static_cast<std::size_t>(slot.item.index));
}

// Under the lock: writes one input, or counts it as skipped. False when the output failed.
bool Scheduler::Emit(const Slot& slot) {
  const Result& result = *slot.result;
  if (slot.runFailure) ++counts_.runFailures;
  if (slot.skip != Skip::kNone) {
    ++(slot.skip == Skip::kResumed ? counts_.resumed : counts_.otherShares);
    if (slot.runFailure && !result.errorLine.empty()) {
      std::lock_guard<std::mutex> hold(output_);
      progress_.Clear();
      std::fwrite(result.errorLine.data(), 1, result.errorLine.size(), stderr);
      std::fflush(stderr);
    }
  } else if (slot.item.folder &&
             (result.sideFile || slot.item.folder->ledger->IsSideFile(static_cast<std::size_t>(slot.item.index)))) {
    ++counts_.sideFiles;
  } else if (result.nonRaster) {
    ++counts_.nonRasters;
  } else {
    std::lock_guard<std::mutex> hold(output_);
    if (!result.errorLine.empty()) {
      progress_.Clear();
      std::fwrite(result.errorLine.data(), 1, result.errorLine.size(), stderr);
      std::fflush(stderr);
    }
    if (options_.format == Format::kJson) {
      document_.push_back(result.json);
    } else if (!out_.Write(result.text)) {
      return false;
    }
    ++counts_.written;
    counts_.coverages += result.coverages;
    if (result.failed) ++counts_.failed;
  }
  ++counts_.finished;
  return true;
}

Scheduler::End Scheduler::Write() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait_for(hold, kWriterTick, [this] {
      return stop_ || (!pending_.empty() && Ready(pending_.front())) || (readDone_ && pending_.empty());
    });
    if (stop_) return End::kInterrupted;
    if (readDone_ && pending_.empty()) break;
    while (!stop_ && !pending_.empty() && Ready(pending_.front())) {
      Slot slot = std::move(pending_.front());
      pending_.pop_front();
      changed_.notify_all();  // room in the window
      // The claims it reads are final: all its owners are done.
      if (!Emit(slot)) {
        stop_ = true;
        changed_.notify_all();
        return End::kOutputFailed;
      }
    }
    Counts snapshot = counts_;
    hold.unlock();
    progress_.Update(snapshot);
    hold.lock();
  }
  hold.unlock();
  if (options_.format == Format::kJson) {
    ordered_json document;
    document["inputs"] = std::move(document_);
    const std::string text = JsonText(document, 2);
    std::lock_guard<std::mutex> out(output_);
    if (!out_.Write(text)) return End::kOutputFailed;
  }
  return End::kComplete;
}

void Scheduler::Interrupt() {
  std::lock_guard<std::mutex> hold(lock_);
  stop_ = true;
  changed_.notify_all();
}

// The worker processes of a run of several jobs, none for one job: one job each, up to one
// process per core (two threads per process measured no better than one); more jobs than cores
// (network inputs wait more than they compute) share the processes as threads. GDAL is set up
// first, so that every worker starts with its drivers registered. When the processes cannot be
// made (too many open files, no memory), the run describes on threads of its own.
std::unique_ptr<WorkerProcesses> StartWorkerProcesses(const Options& options) {
  // A channel for every thread the run may start (more once S3 inputs come), processes for the
  // threads it starts with.
  const std::size_t channels = Scheduler::MaxJobs(options);
  if (channels <= 1) return nullptr;
  korlin::gdallib::Environment::Initialize();
  const unsigned cores = std::thread::hardware_concurrency();
  const std::size_t processes =
      std::min<std::size_t>(Scheduler::Jobs(options), cores > 0 ? cores : 1);
  try {
    return std::make_unique<WorkerProcesses>(channels, processes, [&options] {
      auto capture = std::make_shared<MessageCapture>();  // this worker thread's own
      // The S3 listings the run registered, registered in this worker too, for its life.
      auto listings = std::make_shared<std::map<std::string, boost::shared_ptr<void>>>();
      return [&options, capture, listings](const std::string& bytes) {
        const Request request = DecodeRequest(bytes);
        if (!request.listingNames.empty()) {
          (*listings)[request.listingFolder] =
              korlin::gdallib::RegisterNetworkListing(request.listingFolder, request.listingNames);
        }
        return Encode(*DescribeRequest(options, request, *capture), options.format);
      };
    });
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace

int Run(const Options& options, InputSource& source) {
  // The output first: a run that cannot write it, or resume it, describes nothing.
  ResumedLines resumed;
  Output output;
  {
    std::string problem;
    bool usage = false;
    if (options.resume) problem = resumed.Load(options.output, ResumableLines(options.format), usage);
    if (problem.empty()) problem = output.Open(options.output, options.format == Format::kJson, options.resume);
    if (!problem.empty()) {
      if (usage) return UsageError(kMessagePrefix + problem);
      std::cerr << kMessagePrefix << problem << "\n";
      return kRetryStatus;
    }
  }

  // SIGINT and SIGTERM (and our own wake-up signal) are taken by one thread with sigtimedwait, never by a handler:
  // every thread made below inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Forked before any thread starts (the workers are copies of this process).
  std::unique_ptr<WorkerProcesses> workers = StartWorkerProcesses(options);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  Progress progress(!options.quiet && (terminal || options.progress), terminal);
  Scheduler scheduler(options, source, progress, output, resumed, workers.get());

  std::atomic<bool> finished{false};
  std::atomic<int> caught{0};
  std::thread watcher([&] {
    const timespec tick{0, kSignalPollMilliseconds * 1000000L};
    while (!finished) {
      const int sig = sigtimedwait(&signals, nullptr, &tick);
      if (sig <= 0 || sig == kWakeSignal) continue;
      if (caught.exchange(sig) != 0) {
        // A second signal: leave at once, but never in the middle of an input's output.
        std::lock_guard<std::mutex> hold(scheduler.OutputLock());
        output.Abandon();
        ::_exit(128 + sig);
      }
      scheduler.Interrupt();
    }
  });

  scheduler.StartWorkers(Scheduler::Jobs(options));
  std::thread reader([&] { scheduler.Read(); });

  const Scheduler::End end = scheduler.Write();
  if (end != Scheduler::End::kComplete) {
    // Inputs in flight are dropped: nothing more is written, and the threads still describing
    // (or reading a list) end with the process.
    std::lock_guard<std::mutex> hold(scheduler.OutputLock());
    output.Abandon();
    if (end == Scheduler::End::kOutputFailed) {
      progress.Clear();
      std::cerr << kMessagePrefix << output.error() << std::endl;
      ::_exit(kRetryStatus);
    }
    progress.Summary(scheduler.counts(), true);
    ::_exit(128 + caught.load());
  }
  reader.join();
  scheduler.JoinWorkers();  // the reader, which may start workers, is done
  finished = true;
  pthread_kill(watcher.native_handle(), kWakeSignal);
  watcher.join();
  const bool committed = output.Commit();
  if (scheduler.counts().admitted > 1) {
    progress.Summary(scheduler.counts(), false);
  } else {
    progress.Clear();  // no summary: the progress line must not stay behind
  }
  if (!committed) {
    std::cerr << kMessagePrefix << output.error() << "\n";
    return kRetryStatus;
  }
  if (scheduler.counts().runFailures > 0) return kRetryStatus;
  return scheduler.anyFailed() ? 1 : 0;
}

}  // namespace gdallibinfo

#include "run.h"
#include "staccollection.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "describer.h"
#include "output.h"
#include "planner.h"
#include "progress.h"
#include "runrecord.h"
#include "sink.h"
#include "writer.h"

namespace gdallibinfo {
namespace {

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
// The "input" of a failure to read a list of inputs.
const char* const kListsInput = "(inputs)";
const char* const kMessagePrefix = "gdallib-info: ";
const char* const kCannotResumePrefix = "cannot resume '";
const char* const kOtherInputsMiddle = "': it holds the output of other inputs (this run's first input '";
const char* const kOtherInputsEnd = "' is not in it)";

// The workers to start with: --jobs, else the number of cores.
std::size_t Jobs(const Options& options) {
  if (options.jobs > 0) return options.jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

// The most workers a run may have: without --jobs, kNetworkJobs once an S3 input comes.
std::size_t MaxJobs(const Options& options) {
  return options.jobs > 0 ? options.jobs : std::max(Jobs(options), kNetworkJobs);
}

// Whether an input is read over the network: an S3 URI, or an object found in an S3 prefix.
bool IsNetworkInput(const Item& item) {
  if (item.folder) return item.folder->s3;
  return item.input.size() > std::strlen(kS3UriPrefix) &&
         std::equal(kS3UriPrefix, kS3UriPrefix + std::strlen(kS3UriPrefix), item.input.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The threads of a run around its planner: one reads the inputs and admits them, N describe
// them through the describer's channels, and the calling thread hands what the planner emits,
// in input order, to the ordered writer. The planner is reached under one lock only.
class Scheduler {
 public:
  Scheduler(const Options& options, InputSource& source, Progress& progress,
            OrderedWriter& writer, ResumedLines& resumed, Describer& describer)
      : options_(options),
        source_(source),
        progress_(progress),
        writer_(writer),
        describer_(describer),
        planner_(options, resumed, std::max(kMinWindow, kWindowPerJob * MaxJobs(options))) {}

  // Starts workers until there are `count` of them (never fewer than there are).
  void StartWorkers(std::size_t count);
  void JoinWorkers();

  enum class End { kComplete, kInterrupted, kOutputFailed, kOtherInputs };
  void Read();
  // The whole run on the calling thread, for a run of one input: it is admitted, described and
  // written in turn, with no thread started. What Write returns.
  End RunHere();
  // Describes until the last input, on the channel of worker `index`.
  void Work(std::size_t index);
  // Writes in order until the last input, an interruption or a failure to write.
  End Write();
  void Interrupt();

  // Once the threads are done.
  const Counts& counts() const { return planner_.counts(); }
  bool anyFailed() const { return planner_.anyFailed(); }
  const std::string& otherInputs() const { return otherInputs_; }

 private:
  const Options& options_;
  InputSource& source_;
  Progress& progress_;
  OrderedWriter& writer_;
  Describer& describer_;

  std::mutex lock_;  // the planner's and stop_
  std::condition_variable changed_;
  Planner planner_;
  bool stop_ = false;
  bool here_ = false;  // RunHere: no worker is started
  std::string otherInputs_;

  std::mutex workersLock_;  // taken alone
  std::vector<std::thread> workers_;
};

void Scheduler::StartWorkers(std::size_t count) {
  std::lock_guard<std::mutex> hold(workersLock_);
  while (workers_.size() < count) {
    const std::size_t index = workers_.size();
    workers_.emplace_back([this, index] { Work(index); });
  }
}

void Scheduler::JoinWorkers() {
  std::lock_guard<std::mutex> hold(workersLock_);
  for (std::thread& w : workers_) w.join();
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
      item.failure = Failure::kRetry;
      more = true;
    }
    if (more && !here_ && !network && IsNetworkInput(item)) {
      network = true;
      StartWorkers(MaxJobs(options_));
    }
    bool complete = false;
    const std::size_t ahead = more ? source_.Ahead(complete) : 0;
    std::unique_lock<std::mutex> hold(lock_);
    if (!more || stop_) break;
    changed_.wait(hold, [this] { return stop_ || planner_.HasRoom(); });
    if (stop_) break;
    planner_.Admit(std::move(item), ahead, complete);
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> hold(lock_);
  planner_.AdmittedAll();
  changed_.notify_all();
}

Scheduler::End Scheduler::RunHere() {
  here_ = true;
  Read();
  std::unique_ptr<Describer::Channel> channel = describer_.Open(0);
  {
    std::unique_lock<std::mutex> hold(lock_);
    Task task;
    while (!stop_ && planner_.NextTask(task)) {
      hold.unlock();
      channel->Start(task);
      Answer answer = channel->Finish();
      hold.lock();
      planner_.Finish(task, std::move(answer));
    }
  }
  return Write();
}

void Scheduler::Work(std::size_t index) {
  std::unique_ptr<Describer::Channel> channel = describer_.Open(index);
  const std::size_t depth = channel->depth();
  std::deque<Task> inFlight;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Task task;
    bool picked = false;
    if (inFlight.empty()) {
      changed_.wait(hold, [&] {
        if (stop_) return true;
        const std::uint64_t settled = planner_.settled();
        picked = planner_.NextTask(task);
        // Inputs left out on the way may let the writer go on: it need not wait for its tick.
        if (planner_.settled() != settled) changed_.notify_all();
        return picked || planner_.Done();
      });
      if (!picked) return;
    } else if (inFlight.size() < depth && !stop_) {
      const std::uint64_t settled = planner_.settled();
      picked = planner_.NextTask(task);
      if (planner_.settled() != settled) changed_.notify_all();
    }
    if (picked) {
      hold.unlock();
      channel->Start(task);
      inFlight.push_back(std::move(task));
      hold.lock();
      continue;
    }
    hold.unlock();
    Answer answer = channel->Finish();
    hold.lock();
    planner_.Finish(inFlight.front(), std::move(answer));
    inFlight.pop_front();
    changed_.notify_all();
  }
}

Scheduler::End Scheduler::Write() {
  std::unique_lock<std::mutex> hold(lock_);
  Planner::Emitted emitted;
  for (;;) {
    bool ready = false;
    changed_.wait_for(hold, kWriterTick, [&] {
      ready = !stop_ && planner_.Next(emitted);
      return stop_ || ready || planner_.Done();
    });
    if (stop_) return End::kInterrupted;
    if (!ready && planner_.Done()) break;
    while (ready) {
      changed_.notify_all();  // room in the window
      if (emitted.kind == Planner::Emitted::Kind::kOtherInputs) {
        otherInputs_ = emitted.input;
        stop_ = true;
        changed_.notify_all();
        return End::kOtherInputs;
      }
      hold.unlock();
      const bool written = writer_.Write(emitted);
      hold.lock();
      if (!written) {
        stop_ = true;
        changed_.notify_all();
        return End::kOutputFailed;
      }
      ready = !stop_ && planner_.Next(emitted);
    }
    Counts snapshot = planner_.counts();
    hold.unlock();
    progress_.Update(snapshot);
    hold.lock();
  }
  hold.unlock();
  return writer_.Finish() ? End::kComplete : End::kOutputFailed;
}

void Scheduler::Interrupt() {
  std::lock_guard<std::mutex> hold(lock_);
  stop_ = true;
  changed_.notify_all();
}

// The describer of a run. Several jobs describe in worker processes of the run: one job each,
// up to one process per core (two threads per process measured no better than one); more jobs
// than cores (network inputs wait more than they compute) share the processes as threads. A
// channel for every thread the run may start (more once S3 inputs come), processes for the
// threads it starts with. One input is described in the run's own process: a fork would only
// add its cost. When the processes cannot be made, the run describes on threads of its own.
std::unique_ptr<Describer> MakeDescriber(const Options& options, const Sink& sink, bool single) {
  const std::size_t channels = MaxJobs(options);
  if (channels > 1 && !single) {
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t processes = std::min<std::size_t>(Jobs(options), cores > 0 ? cores : 1);
    std::unique_ptr<Describer> workers = Describer::InWorkerProcesses(options, sink, channels, processes);
    if (workers) return workers;
  }
  return Describer::InProcess(options, sink);
}

// Why a resumed run may not append to `path`: "" when it may (no such file yet, a file without
// a record, or one whose record is this run's), else the message, a usage error.
std::string ResumeRefusal(const std::string& path, const RunRecord& record, bool& usage) {
  struct stat st {};
  RunRecord earlier;
  if (::stat(path.c_str(), &st) != 0 || !LoadRunRecord(path, earlier)) return "";
  const std::string difference = record.Difference(earlier);
  if (difference.empty()) return "";
  usage = true;
  return kCannotResumePrefix + path + "': " + difference;
}

}  // namespace

int Run(const Options& options, InputSource& source) {
  std::unique_ptr<Sink> sink = MakeSink(options.format);
  // The output first: a run that cannot write it, or resume it, describes nothing.
  ResumedLines resumed;
  Output output;
  const RunRecord record = RunRecord::Of(options);
  {
    std::string problem;
    bool usage = false;
    if (options.resume) problem = ResumeRefusal(options.output, record, usage);
    if (options.resume && problem.empty()) problem = resumed.Load(options.output, sink->Lines(), usage);
    if (problem.empty()) problem = output.Open(options.output, sink->whole(), options.resume, record);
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

  // Forked before any thread starts (the workers are copies of this process). One input is
  // described on this thread: a describe on a thread of its own measured 2.5 % slower.
  const bool single = source.AtMostOne();
  std::unique_ptr<Describer> describer = MakeDescriber(options, *sink, single);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  Progress progress(!options.quiet && (terminal || options.progress), terminal);
  OrderedWriter writer(output, *sink, progress);
  Scheduler scheduler(options, source, progress, writer, resumed, *describer);

  std::atomic<bool> finished{false};
  std::atomic<int> caught{0};
  std::thread watcher([&] {
    const timespec tick{0, kSignalPollMilliseconds * 1000000L};
    while (!finished) {
      const int sig = sigtimedwait(&signals, nullptr, &tick);
      if (sig <= 0 || sig == kWakeSignal) continue;
      if (caught.exchange(sig) != 0 || single) {
        // A second signal, or the first while the run's one input is described on the calling
        // thread, which only the end of the describe would stop: leave at once, but never in
        // the middle of an input's output.
        std::lock_guard<std::mutex> hold(writer.lock());
        output.Abandon();
        ::_exit(128 + sig);
      }
      scheduler.Interrupt();
    }
  });

  std::thread reader;
  if (!single) {
    scheduler.StartWorkers(Jobs(options));
    reader = std::thread([&] { scheduler.Read(); });
  }
  const Scheduler::End end = single ? scheduler.RunHere() : scheduler.Write();
  if (end != Scheduler::End::kComplete) {
    // Inputs in flight are dropped: nothing more is written, and the threads still describing
    // (or reading a list) end with the process.
    std::lock_guard<std::mutex> hold(writer.lock());
    output.Abandon();
    if (end == Scheduler::End::kOtherInputs) {
      progress.Clear();
      // A usage error like the refusals before the run (one line and the --help hint).
      const int status = UsageError(kMessagePrefix + std::string(kCannotResumePrefix) + options.output +
                                    kOtherInputsMiddle + scheduler.otherInputs() + kOtherInputsEnd);
      std::cerr.flush();
      ::_exit(status);
    }
    if (end == Scheduler::End::kOutputFailed) {
      progress.Clear();
      std::cerr << kMessagePrefix << output.error() << std::endl;
      ::_exit(kRetryStatus);
    }
    progress.Summary(scheduler.counts(), true);
    ::_exit(128 + caught.load());
  }
  if (reader.joinable()) reader.join();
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
  // The Collection last, from the complete output: a run that ends before has none written.
  const std::string collectionProblem = WriteStacCollection(options);
  if (!collectionProblem.empty()) {
    std::cerr << kMessagePrefix << collectionProblem << "\n";
    return kRetryStatus;
  }
  if (scheduler.counts().runFailures > 0) return kRetryStatus;
  return scheduler.anyFailed() ? 1 : 0;
}

}  // namespace gdallibinfo

// The describer of worker processes (workers.h): each channel's tasks are sent to its worker
// process as Requests and answered there; the wire codec of both is here. A task that failed
// before any describe, and every task once the channel's worker has gone, is described on the
// channel's own thread instead.
#include <map>
#include <set>
#include <deque>
#include <thread>

#include "describer.h"
#include "describetask.h"
#include "gdallib/environment.h"
#include "gdallib/networklisting.h"
#include "listinginforce.h"
#include "workers.h"

namespace gdallibinfo {
namespace {

// The input's worker process ended while describing it (GDAL crashed on it, or it was killed).
const char* const kWorkerEndedMessage = "The worker process describing this input ended.";
// Requests on a channel at once: the one its worker describes and the next, waiting.
constexpr std::size_t kRequestsPerChannel = 2;

std::string Encode(const Request& request) {
  WireWriter w;
  w.Text(request.input);
  w.Flag(request.scanned);
  w.Text(request.gdalName);
  w.Flag(request.noSign);
  w.Text(request.listingFolder);
  w.Size(request.listingNames.size());
  for (const std::string& name : request.listingNames) w.Text(name);
  w.Text(request.listedFolder);
  w.Size(request.listedNames.size());
  for (const std::string& name : request.listedNames) w.Text(name);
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
  request.listedFolder = r.Text();
  request.listedNames.resize(r.Size());
  for (std::string& name : request.listedNames) name = r.Text();
  return request;
}

std::string Encode(const Answer& answer) {
  WireWriter w;
  w.Text(answer.rendered);
  w.Text(answer.errorLine);
  w.Size(answer.files.size());
  for (const CoverageFiles& coverage : answer.files) {
    w.Text(coverage.driver);
    w.Size(coverage.files.size());
    for (const std::string& file : coverage.files) w.Text(file);
  }
  w.Size(answer.coverages);
  w.Flag(answer.failed);
  w.Flag(answer.nonRaster);
  return std::move(w.bytes());
}

Answer DecodeAnswer(const std::string& bytes) {
  WireReader r(bytes);
  Answer answer;
  answer.rendered = r.Text();
  answer.errorLine = r.Text();
  answer.files.resize(r.Size());
  for (CoverageFiles& coverage : answer.files) {
    coverage.driver = r.Text();
    coverage.files.resize(r.Size());
    for (std::string& file : coverage.files) file = r.Text();
  }
  answer.coverages = r.Size();
  answer.failed = r.Flag();
  answer.nonRaster = r.Flag();
  return answer;
}

class WorkerChannel : public Describer::Channel {
 public:
  WorkerChannel(const Options& options, const Sink& sink, gdallibinfo::WorkerProcesses& processes,
                std::size_t index)
      : options_(options), sink_(sink), processes_(processes), index_(index) {}

  std::size_t depth() const override { return kRequestsPerChannel; }

  void Start(const Task& task) override {
    Started started;
    started.item = task.item;
    try {
      Request request = RequestOf(task.item);
      if (!request.listingFolder.empty() && listed_.insert(request.listingFolder).second) {
        request.listingNames = task.item.folder->names;
      }
      // The worker keeps the names of the local folder it was last sent, until a request of
      // another folder or of no scanned local folder.
      const bool newFolder = !request.listedFolder.empty() && request.listedFolder != sentFolder_;
      if (newFolder) request.listedNames = ListingInForce::Names(*task.item.folder);
      if (request.error.empty() && processes_.Send(index_, Encode(request))) {
        started.sent = true;
        sentFolder_ = request.listedFolder;
      } else {
        local_.For(task.item);
        started.answer = DescribeTask(options_, sink_, request, capture_);
      }
    } catch (const std::exception& e) {
      started.answer = FailedTask(options_, sink_, task.item, e.what(), capture_);
    }
    inFlight_.push_back(std::move(started));
  }

  Answer Finish() override {
    Started started = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (!started.sent) return std::move(started.answer);
    try {
      std::string bytes;
      switch (processes_.Receive(index_, bytes)) {
        case gdallibinfo::WorkerProcesses::Outcome::kAnswered:
          return DecodeAnswer(bytes);
        case gdallibinfo::WorkerProcesses::Outcome::kEnded:
          return FailedTask(options_, sink_, started.item, kWorkerEndedMessage, capture_);
        case gdallibinfo::WorkerProcesses::Outcome::kGone:
          break;
      }
      local_.For(started.item);
      return DescribeTask(options_, sink_, RequestOf(started.item), capture_);
    } catch (const std::exception& e) {  // the tool's own fault: that input fails, the run goes on
      return FailedTask(options_, sink_, started.item, e.what(), capture_);
    }
  }

 private:
  // A task sent to the worker (its answer to come), or described here already.
  struct Started {
    Item item;
    bool sent = false;
    Answer answer;
  };
  const Options& options_;
  const Sink& sink_;
  gdallibinfo::WorkerProcesses& processes_;
  const std::size_t index_;
  MessageCapture capture_;  // this thread's own, for what is described here
  std::set<std::string> listed_;  // the folders whose listings this channel's worker was sent
  std::string sentFolder_;        // the local folder whose names it holds
  ListingInForce local_;          // for what is described here
  std::deque<Started> inFlight_;
};

class WorkerDescriber : public Describer {
 public:
  WorkerDescriber(const Options& options, const Sink& sink,
                  std::unique_ptr<gdallibinfo::WorkerProcesses> processes)
      : options_(options), sink_(sink), processes_(std::move(processes)) {}
  std::unique_ptr<Channel> Open(std::size_t index) override {
    return std::make_unique<WorkerChannel>(options_, sink_, *processes_, index);
  }

 private:
  const Options& options_;
  const Sink& sink_;
  std::unique_ptr<gdallibinfo::WorkerProcesses> processes_;
};

}  // namespace

// GDAL is set up first, so that every worker starts with its drivers registered.
std::unique_ptr<Describer> Describer::InWorkerProcesses(const Options& options, const Sink& sink,
                                                      std::size_t channels, std::size_t processes) {
  korlin::gdallib::Environment::Initialize();
  try {
    auto workers = std::make_unique<gdallibinfo::WorkerProcesses>(channels, processes, [&options, &sink] {
      auto capture = std::make_shared<MessageCapture>();  // this worker thread's own
      auto listing = std::make_shared<ListingInForce>();  // and its local folder's names
      // The S3 listings the run registered, registered in this worker too, for its life.
      auto listings = std::make_shared<std::map<std::string, boost::shared_ptr<void>>>();
      return [&options, &sink, capture, listing, listings](const std::string& bytes) {
        const Request request = DecodeRequest(bytes);
        if (!request.listingNames.empty()) {
          (*listings)[request.listingFolder] =
              korlin::gdallib::RegisterNetworkListing(request.listingFolder, request.listingNames);
        }
        listing->For(request);
        return Encode(DescribeTask(options, sink, request, *capture));
      };
    });
    return std::make_unique<WorkerDescriber>(options, sink, std::move(workers));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace gdallibinfo

#pragma once
// Worker processes of a run. Threads of one process that describe at once share GDAL's and
// PROJ's process-wide locks: PROJ's one SQLite handle of its database serves every thread (and
// a GeoTIFF's CRS takes dozens of its queries), GDAL's mutexes of configuration options, drivers
// and the open-dataset list, the C library's list of open files. Processes share none of them.
// So a run with several jobs forks worker processes when it starts, each serving one or more
// channels on threads of its own; the run's threads hand each describe to a channel and wait
// for its answer, and everything else (order, side files, output) stays in the run's process.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gdallibinfo {

// The fields of one message, written and read back in the same order.
class WireWriter {
 public:
  void Text(const std::string& text);
  void Flag(bool flag);
  void Size(std::size_t size);
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class WireReader {
 public:
  explicit WireReader(const std::string& bytes) : bytes_(bytes) {}
  // Each raises std::runtime_error when the message ends before the field.
  std::string Text();
  bool Flag();
  std::size_t Size();

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

class WorkerProcesses {
 public:
  // Turns one request into its answer. Made once per channel, on the channel's own thread of
  // its worker process, so that it may keep state of that thread (a GDAL error handler).
  using Handler = std::function<std::string(const std::string& request)>;
  using MakeHandler = std::function<Handler()>;

  enum class Outcome {
    kAnswered,  // the answer came
    kEnded,     // the worker process ended while this request was the one it worked on (it
                // crashed on it, or was killed)
    kGone,      // the worker process had ended before it could take this request
  };

  // Forks `processes` worker processes that serve `channels` channels between them (channel c
  // belongs to process c % processes). Call it while the calling process runs no other thread:
  // the workers are copies of it. Raises std::runtime_error when a channel or a process cannot
  // be made (the workers made until then are ended first).
  WorkerProcesses(std::size_t channels, std::size_t processes, const MakeHandler& make);
  // Closes the channels, so that the workers end, and waits for them.
  ~WorkerProcesses();
  WorkerProcesses(const WorkerProcesses&) = delete;
  WorkerProcesses& operator=(const WorkerProcesses&) = delete;

  std::size_t channels() const { return channels_.size(); }

  // Sends `request` on `channel`; false when the channel's worker process has ended. A worker
  // answers its requests in the order they were sent, one at a time, so a caller may send the
  // next request before it receives the answer to the last: the worker then never waits for
  // the run. One thread at a time per channel.
  bool Send(std::size_t channel, const std::string& request);
  // The answer to the oldest request sent on `channel` and not yet answered.
  Outcome Receive(std::size_t channel, std::string& answer);

 private:
  // Closes the channels and waits for the workers.
  void Close();

  struct Channel {
    int fd = -1;          // this process's end of the channel's socket pair
    bool ended = false;   // the worker process has ended
    bool blamed = false;  // a request was answered kEnded
  };
  std::vector<Channel> channels_;
  std::vector<pid_t> children_;
};

}  // namespace gdallibinfo

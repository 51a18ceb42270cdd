#include "workers.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace gdallibinfo {
namespace {

const char* const kShortMessage = "a worker's message ended early";
const char* const kNoChannel = "cannot make a channel to a worker process: ";
const char* const kNoWorker = "cannot start a worker process: ";

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a worker that has gone gives EPIPE here, never a SIGPIPE to the run.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the other end closed, or failed
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A message on a channel: its length, then its bytes.
bool SendMessage(int fd, const std::string& message) {
  const std::uint64_t size = message.size();
  return SendAll(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
         SendAll(fd, message.data(), message.size());
}

bool ReceiveMessage(int fd, std::string& message) {
  std::uint64_t size = 0;
  if (!ReceiveAll(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
  message.resize(static_cast<std::size_t>(size));
  return size == 0 || ReceiveAll(fd, &message[0], message.size());
}

// The life of a worker process: one thread per channel answers its requests until the run
// closes the channel. Never returns.
[[noreturn]] void Serve(pid_t run, const std::vector<int>& fds,
                        const WorkerProcesses::MakeHandler& make) {
  // A worker ends with the run, also when the run is killed; SIGINT and SIGTERM stay blocked
  // (the run's mask): the run decides what an interruption means.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != run) ::_exit(0);
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::thread> threads;
  for (int fd : fds) {
    threads.emplace_back([fd, &make] {
      try {
        WorkerProcesses::Handler handle = make();
        std::string request;
        while (ReceiveMessage(fd, request)) {
          if (!SendMessage(fd, handle(request))) break;
        }
      } catch (...) {
        // The channel closes: the run sees its worker gone and describes in its own process.
      }
      ::close(fd);
    });
  }
  for (std::thread& t : threads) t.join();
  ::_exit(0);  // no exit handlers: they belong to the run
}

}  // namespace

void WireWriter::Text(const std::string& text) {
  Size(text.size());
  bytes_ += text;
}

void WireWriter::Flag(bool flag) { bytes_.push_back(flag ? 1 : 0); }

void WireWriter::Size(std::size_t size) {
  const std::uint64_t value = size;
  bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string WireReader::Text() {
  const std::size_t size = Size();
  if (bytes_.size() - at_ < size) throw std::runtime_error(kShortMessage);
  std::string text = bytes_.substr(at_, size);
  at_ += size;
  return text;
}

bool WireReader::Flag() {
  if (at_ >= bytes_.size()) throw std::runtime_error(kShortMessage);
  return bytes_[at_++] != 0;
}

std::size_t WireReader::Size() {
  std::uint64_t value = 0;
  if (bytes_.size() - at_ < sizeof value) throw std::runtime_error(kShortMessage);
  std::memcpy(&value, bytes_.data() + at_, sizeof value);
  at_ += sizeof value;
  return static_cast<std::size_t>(value);
}

WorkerProcesses::WorkerProcesses(std::size_t channels, std::size_t processes,
                                 const MakeHandler& make)
    : channels_(channels) {
  if (processes > channels) processes = channels;
  const pid_t run = ::getpid();
  // Nothing buffered may be written twice, by the run and again by a copy of it.
  std::fflush(stdout);
  std::fflush(stderr);
  try {
    for (std::size_t p = 0; p < processes; ++p) {
      std::vector<int> workerEnds;
      for (std::size_t c = p; c < channels; c += processes) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
          const int error = errno;
          for (int fd : workerEnds) ::close(fd);
          throw std::runtime_error(std::string(kNoChannel) + std::strerror(error));
        }
        channels_[c].fd = pair[0];
        workerEnds.push_back(pair[1]);
      }
      const pid_t child = ::fork();
      if (child < 0) {
        const int error = errno;
        for (int fd : workerEnds) ::close(fd);
        throw std::runtime_error(std::string(kNoWorker) + std::strerror(error));
      }
      if (child == 0) {
        // The run's ends of every channel made so far belong to the run alone: a worker that
        // kept one would never see that channel close.
        for (const Channel& channel : channels_) {
          if (channel.fd >= 0) ::close(channel.fd);
        }
        Serve(run, workerEnds, make);
      }
      children_.push_back(child);
      for (int fd : workerEnds) ::close(fd);
    }
  } catch (...) {
    Close();  // the workers made so far end; none is left behind
    throw;
  }
}

void WorkerProcesses::Close() {
  for (Channel& channel : channels_) {
    if (channel.fd >= 0) ::close(channel.fd);
    channel.fd = -1;
  }
  for (pid_t child : children_) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  children_.clear();
}

WorkerProcesses::~WorkerProcesses() { Close(); }

bool WorkerProcesses::Send(std::size_t channel, const std::string& request) {
  Channel& c = channels_.at(channel);
  if (c.ended || c.fd < 0) return false;
  if (SendMessage(c.fd, request)) return true;
  c.ended = true;
  return false;
}

WorkerProcesses::Outcome WorkerProcesses::Receive(std::size_t channel, std::string& answer) {
  Channel& c = channels_.at(channel);
  if (!c.ended && c.fd >= 0 && ReceiveMessage(c.fd, answer)) return Outcome::kAnswered;
  c.ended = true;
  // The oldest unanswered request is the one the worker was describing; those after it were
  // only waiting in the channel.
  if (c.blamed) return Outcome::kGone;
  c.blamed = true;
  return Outcome::kEnded;
}

}  // namespace gdallibinfo

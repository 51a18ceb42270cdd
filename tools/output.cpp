#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace gdallibinfo {
namespace {

const char* const kCannotWritePrefix = "cannot write the output '";
const char* const kCannotReadPrefix = "cannot read the output to resume '";
const char* const kForeignLinePrefix = "cannot resume: line ";
const char* const kForeignLineMiddle = " of '";
const char* const kForeignLineSuffix = "' is not a line of this output format";
// A temporary file of ours beside FILE: FILE + kTempMark + six characters of mkostemp. Its run
// holds an exclusive flock on it for as long as it lives, so one that a later run can lock was
// left by a run that has ended (killed before it could remove it).
const char* const kTempMark = ".gdallib-tmp-";
const char* const kTempPattern = "XXXXXX";
constexpr std::size_t kTempRandom = 6;
// A temporary file removed by a later run's clean-up between its making and its lock is made again.
constexpr int kTempAttempts = 3;
constexpr std::size_t kCopyBuffer = 1 << 16;

std::string Reason() { return std::strerror(errno); }

// Writes all of `size` bytes, through short writes and interruptions.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether `fd` is still the file `name` names (a clean-up of another run may have removed it).
bool StillNamed(int fd, const std::string& name) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(name.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A temporary file beside `path`, locked for this run's life, with the mode a new file of the
// caller's would have.
int MakeTemp(const std::string& path, std::string& temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string pattern = path + kTempMark + kTempPattern;
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, pattern)) {
      ::close(fd);
      continue;
    }
    temp = pattern;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// The folder of `path` and its last name ("out.json" -> ".", "out.json").
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void RemoveStaleTemps(const std::string& path) {
  const auto [folder, name] = Split(path);
  const std::string prefix = name + kTempMark;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string found = entry->d_name;
    if (found.size() == prefix.size() + kTempRandom && found.compare(0, prefix.size(), prefix) == 0) {
      stale.push_back(folder + "/" + found);
    }
  }
  for (const std::string& candidate : stale) {
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Only a regular file of this user that no living run holds: a run that has ended.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, candidate)) {
      ::unlink(candidate.c_str());
    }
    ::close(fd);
  }
}


std::string ResumedLines::Load(const std::string& path, const LineFormat& format, bool& usage) {
  usage = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return "";  // nothing written yet
  std::ifstream in(path, std::ios::binary);
  if (!in) return kCannotReadPrefix + path + "': " + Reason();
  // The byte ranges to take out, in order: lines of run failures, and a torn tail.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
  std::uint64_t offset = 0;
  std::size_t number = 0;
  std::string line;
  LineInfo info;
  // The last occurrence of an input: where its lines start, how many there are, its parts.
  std::string lastKey;
  std::uint64_t lastStart = 0;
  std::size_t lastLines = 0;
  bool lastFailed = false;
  std::set<std::string> lastParts;
  while (std::getline(in, line)) {
    ++number;
    const std::uint64_t start = offset;
    offset += line.size();
    if (in.eof()) {  // no newline: the torn last line of a killed run
      cuts.emplace_back(start, offset);
      ++dropped_;
      break;
    }
    ++offset;
    info = LineInfo();
    if (!format.read(line, info)) {
      usage = true;
      return kForeignLinePrefix + std::to_string(number) + kForeignLineMiddle + path + kForeignLineSuffix;
    }
    if (info.runFailure) {
      cuts.emplace_back(start, offset);
      ++dropped_;
      continue;
    }
    Remaining& remaining = remaining_[info.key];
    // A line of one line per input, or of another input, or a part met again: a new occurrence.
    if (!format.linesPerCoverage || lastLines == 0 || info.key != lastKey || lastParts.count(info.part) > 0) {
      lastKey = info.key;
      lastStart = start;
      lastLines = 0;
      lastFailed = false;
      lastParts.clear();
      remaining.line.coverages.clear();  // the lines of one occurrence are what is kept
      ++remaining.lines;
      ++inputs_;
    }
    ++lastLines;
    lastParts.insert(info.part);
    if (info.failed && !lastFailed) {
      lastFailed = true;
      ++remaining.failed;
      ++failed_;
    }
    remaining.line.hasFiles = info.hasFiles;
    if (info.hasFiles) {
      remaining.line.coverages.insert(remaining.line.coverages.end(), info.coverages.begin(),
                                      info.coverages.end());
    }
  }
  // An input of several lines may have been cut short between two of them: its lines go, and
  // it is done again.
  if (format.linesPerCoverage && lastLines > 0) {
    while (!cuts.empty() && cuts.back().first >= lastStart) cuts.pop_back();
    cuts.emplace_back(lastStart, offset);
    auto it = remaining_.find(lastKey);
    --it->second.lines;
    --inputs_;
    if (lastFailed) {
      --it->second.failed;
      --failed_;
    }
    if (it->second.lines == 0) remaining_.erase(it);
    dropped_ += lastLines;
  }
  if (in.bad()) return kCannotReadPrefix + path + "': " + Reason();
  in.close();
  if (cuts.empty()) return "";
  if (cuts.size() == 1 && cuts[0].second == offset) {  // only the tail: cut it off in place
    if (::truncate(path.c_str(), static_cast<off_t>(cuts[0].first)) != 0) {
      return kCannotWritePrefix + path + "': " + Reason();
    }
    return "";
  }
  // Lines taken out of the middle: the kept ones copied to a temporary file that replaces FILE.
  std::string temp;
  const int fd = MakeTemp(path, temp);
  if (fd < 0) return kCannotWritePrefix + path + "': " + Reason();
  std::ifstream again(path, std::ios::binary);
  std::vector<char> buffer(kCopyBuffer);
  std::uint64_t at = 0;
  bool ok = static_cast<bool>(again);
  auto copy = [&](std::uint64_t end) {
    while (ok && at < end) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
      again.read(buffer.data(), static_cast<std::streamsize>(want));
      ok = again.gcount() == static_cast<std::streamsize>(want) && WriteAll(fd, buffer.data(), want);
      at += want;
    }
  };
  for (const auto& [from, to] : cuts) {
    copy(from);
    if (ok) again.seekg(static_cast<std::streamoff>(to));
    at = to;
  }
  copy(offset);
  ok = ok && ::fsync(fd) == 0;
  const std::string reason = ok ? "" : Reason();
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string message = kCannotWritePrefix + path + "': " + (ok ? Reason() : reason);
    ::unlink(temp.c_str());
    return message;
  }
  return "";
}

bool ResumedLines::Take(const std::string& key, Line& line) {
  auto it = remaining_.find(key);
  if (it == remaining_.end()) return false;
  Remaining& remaining = it->second;
  line = remaining.line;
  // Lines of one input are alike but for failures that came and went: failed ones first.
  line.failed = remaining.failed > 0;
  if (line.failed) --remaining.failed;
  if (--remaining.lines == 0) remaining_.erase(it);  // what is left shrinks as the run goes
  return true;
}

Output::~Output() {
  if (own_) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool Output::Fail(const std::string& what) {
  error_ = kCannotWritePrefix + (path_.empty() ? std::string("(standard output)") : path_) + "': " + what;
  return false;
}

std::string Output::Open(const std::string& path, bool whole, bool append, const RunRecord& record) {
  path_ = path;
  if (path.empty()) return "";
  RemoveStaleTemps(path);
  if (whole) {
    fd_ = MakeTemp(path, temp_);
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC), 0666);
  }
  if (fd_ < 0) {
    Fail(Reason());
    fd_ = 1;
    return error_;
  }
  own_ = true;
  KeepRunRecord(fd_, path, record);
  return "";
}

bool Output::Write(const std::string& text) {
  if (WriteAll(fd_, text.data(), text.size())) return true;
  return Fail(Reason());
}

bool Output::Commit() {
  if (!own_) return true;
  // A file on a disk that fails late (NFS, a full disk) tells only here.
  bool ok = ::fsync(fd_) == 0;
  std::string reason = ok ? "" : Reason();
  if (::close(fd_) != 0 && ok) {
    ok = false;
    reason = Reason();
  }
  own_ = false;
  if (ok && !temp_.empty()) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      ok = false;
      reason = Reason();
    } else {
      temp_.clear();
    }
  }
  return ok || Fail(reason);
}

void Output::Abandon() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

}  // namespace gdallibinfo

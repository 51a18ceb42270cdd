#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace gdallibinfo {
namespace {

const char* const kCannotWritePrefix = "cannot write the output '";
const char* const kCannotReadPrefix = "cannot read the output to resume '";
const char* const kForeignLinePrefix = "cannot resume: line ";
const char* const kForeignLineMiddle = " of '";
const char* const kForeignLineSuffix = "' is not a line of this output format";
const char* const kTempSuffix = ".XXXXXX";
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

// A temporary file beside `path`, with the mode a new file of the caller's would have.
int MakeTemp(const std::string& path, std::string& temp) {
  std::vector<char> name(path.begin(), path.end());
  name.insert(name.end(), kTempSuffix, kTempSuffix + std::strlen(kTempSuffix));
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  temp = name.data();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return fd;
}

}  // namespace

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

std::string Output::Open(const std::string& path, bool whole, bool append) {
  path_ = path;
  if (path.empty()) return "";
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

#pragma once
// Helpers shared by the fuzz targets: turning fuzzer bytes into the wide text the host's
// interfaces take, and a per-process scratch file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common.h"

namespace fuzzsupport {

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// Wide text from fuzzer bytes. The first byte picks the reading, so one corpus reaches all three:
//   0: the rest as UTF-8 (invalid sequences as the host's conversion treats them),
//   1: one wide character per byte (Latin-1, NUL included),
//   2: the rest as raw 32-bit code units, also values that are no Unicode scalar value.
// Any other first byte: the whole input, that byte included, as UTF-8.
inline std::wstring WideFromBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::wstring();
  const std::uint8_t mode = data[0];
  if (mode == 1) {
    std::wstring out;
    for (std::size_t i = 1; i < size; ++i) out.push_back(static_cast<wchar_t>(data[i]));
    return out;
  }
  if (mode == 2) {
    std::wstring out;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
      const std::uint32_t v = static_cast<std::uint32_t>(data[i]) |
                              static_cast<std::uint32_t>(data[i + 1]) << 8 |
                              static_cast<std::uint32_t>(data[i + 2]) << 16 |
                              static_cast<std::uint32_t>(data[i + 3]) << 24;
      out.push_back(static_cast<wchar_t>(v));
    }
    return out;
  }
  const std::size_t skip = mode == 0 ? 1 : 0;
  return txt::UTF8toDefaultWide(
      std::string(reinterpret_cast<const char*>(data) + skip, size - skip));
}

// Cuts `text` at `separator` into parts (empty parts kept).
inline std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::wstring::size_type start = 0;
  for (;;) {
    const auto pos = text.find(separator, start);
    if (pos == std::wstring::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// A file path unique to this process under /dev/shm (the temporary folder when there is no
// /dev/shm), ending in `suffix`.
inline std::string ScratchPath(const std::string& suffix) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/gdallib-fuzz-" + std::to_string(getpid()) + suffix;
}

// Replaces the file at `path` with `size` bytes of `data`.
inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Fail("cannot create the scratch file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      Fail("cannot write the scratch file");
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// Removes a scratch file when the process ends normally.
class ScratchFile {
 public:
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}
  ~ScratchFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzzsupport

#define FUZZ_CHECK(cond)                                       \
  do {                                                         \
    if (!(cond)) ::fuzzsupport::Fail("check failed: " #cond); \
  } while (0)

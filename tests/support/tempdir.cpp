/*
 * Gives tests scratch folders and files on disk, throwing std::runtime_error when a folder cannot
 * be made or a file cannot be opened.
 */
#include "support/tempdir.h"

#include "gdallib/internal/parkeddataset.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/gdallib-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor, which would end the
  // process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void SettleFiles() {
  // Scales with the library's constant: a value of 100 would give 210 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * korlin::gdallib::kSettledTimeMs + 10));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

}  // namespace testsupport

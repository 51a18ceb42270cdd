/*
 * Runs an S3-compatible server as a child process, points GDAL's /vsis3/ at it, and makes, uploads
 * and checks small GeoTIFF objects. The constructor starts the server with its output going to a
 * log file, learns the chosen port by polling that log, waits until a connection succeeds, and
 * then changes the environment and the GDAL options. Those options are process-wide, so two
 * servers alive together would overwrite each other's settings. Stopping works on the child's
 * process group, with pid_ at -1 meaning that nothing is left to stop. The pixel pattern is shared
 * by the maker and the checker of the GeoTIFF.
 */
#include "support/s3server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gdallib/environment.h"

namespace testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Environment variables through which GDAL (or libcurl) could find real AWS credentials or
// settings that change how requests are made.
const char* const kAwsEnvironment[] = {
    "AWS_ACCESS_KEY_ID",     "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN",     "AWS_PROFILE",
    "AWS_DEFAULT_PROFILE",   "AWS_ROLE_ARN",
    "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
    "AWS_CONFIG_FILE",       "AWS_SHARED_CREDENTIALS_FILE",
    "AWS_NO_SIGN_REQUEST",   "AWS_REQUEST_PAYER",
};

// Returns the first match in PATH order, or empty text when PATH is unset or nothing fits. A
// directory can pass the X_OK test too, hence the check for a regular file.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry conventionally means the current folder; skipping it keeps the result
    // independent of where the tests run.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// A file that cannot be opened gives empty text, not an error. The start-up loop relies on this,
// since it may read the log before the child has created it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Adds the loopback address to the proxy exclusions libcurl reads, so a proxy configured on the
// machine is not asked to reach the local server.
void ExcludeLoopbackFromProxy() {
  for (const char* key : {"no_proxy", "NO_PROXY"}) {
    const char* old = std::getenv(key);
    std::string value = "127.0.0.1,localhost";
    if (old != nullptr && *old != '\0') value = std::string(old) + "," + value;
    ::setenv(key, value.c_str(), 1);
  }
}

// Sets a thread-local GDAL option for the life of the object.
class ThreadLocalOption {
 public:
  // Keeps the pointer, not a copy, so the key must outlive the object; a string literal does.
  ThreadLocalOption(const char* key, const char* value) : key_(key) {
    CPLSetThreadLocalConfigOption(key_, value);
  }
  // Clears the option instead of restoring an earlier value, so nesting two objects with the same
  // key would end the outer setting early.
  ~ThreadLocalOption() { CPLSetThreadLocalConfigOption(key_, nullptr); }
  ThreadLocalOption(const ThreadLocalOption&) = delete;
  ThreadLocalOption& operator=(const ThreadLocalOption&) = delete;

 private:
  const char* key_;
};

}  // namespace

std::string S3Server::ScriptPath() {
  return std::string(GDALLIB_SOURCE_DIR) + "/tests/s3/node_modules/.bin/s3rver";
}

std::string S3Server::UnavailableReason() {
  if (FindOnPath("node").empty()) return "Node.js (\"node\") is not on PATH";
  const std::string script = ScriptPath();
  // Readable is enough: the script is passed to node as an argument and is not executed itself.
  if (::access(script.c_str(), R_OK) != 0) {
    return "s3rver is not installed at " + script + " (run: cd tests/s3 && npm ci)";
  }
  return {};
}

S3Server::S3Server(const std::vector<std::string>& buckets) {
  const std::string unavailable = UnavailableReason();
  if (!unavailable.empty()) throw std::runtime_error(unavailable);

  const std::string node = FindOnPath("node");
  const std::string script = ScriptPath();
  const std::string data = dir_.file("data");
  logPath_ = dir_.file("server.log");
  if (::mkdir(data.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + data);
  // Empty AWS files, so GDAL reads no profile and no credentials from the machine's own.
  WriteFile(dir_.file("aws-config"), "");
  WriteFile(dir_.file("aws-credentials"), "");

  // Port 0: the server takes a free port and prints it ("S3rver listening on 127.0.0.1:PORT").
  std::vector<std::string> args{node, script, "-d", data, "-a", "127.0.0.1", "-p", "0"};
  for (const std::string& bucket : buckets) {
    args.push_back("--configure-bucket");
    args.push_back(bucket);
  }
  // These pointers refer to the strings in args, so args must not change from here on. execv needs
  // the closing null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything the child needs is prepared before fork: between fork and exec it makes only
  // async-signal-safe calls.
  const pid_t parent = ::getpid();
  // Linux ties the parent-death signal set below to the thread that forks, so a server has to be
  // created on a thread that outlives it.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Killed with the test process even when that dies without running destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that. _exit is used so the child does not run the parent's exit handlers or flush
    // its copied stdio buffers.
    if (::getppid() != parent) ::_exit(127);
    int out = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(node.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // Parent and child both call setpgid, so the group exists whichever of them runs first, and Stop
  // can signal it from now on.
  pid_ = pid;

  try {
    const std::regex listening(R"(listening on 127\.0\.0\.1:([0-9]+))");
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (port_ == 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has reaped the child, so its id may be reused; forgetting it keeps Stop in the
        // catch block from signalling a stranger.
        pid_ = -1;
        throw std::runtime_error("s3rver exited at start-up; its output:\n" + Log());
      }
      std::smatch m;
      const std::string log = Log();
      if (std::regex_search(log, m, listening)) {
        port_ = std::stoi(m[1].str());
      } else if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("s3rver did not report its port in time; its output:\n" + log);
      } else {
        std::this_thread::sleep_for(kPollInterval);
      }
    }
    // The deadline carries on from the wait for the port, so both waits together share the 30
    // seconds.
    while (!Accepts(port_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("s3rver does not accept connections on port " +
                                 std::to_string(port_) + "; its output:\n" + Log());
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped here.
    Stop();
    throw;
  }

  // Done after the server is known to be up, so a failed start leaves the environment and the GDAL
  // options as they were.
  for (const char* key : kAwsEnvironment) ::unsetenv(key);
  ExcludeLoopbackFromProxy();
  const std::string ep = endpoint();
  CPLSetConfigOption("AWS_S3_ENDPOINT", ep.c_str());
  CPLSetConfigOption("AWS_HTTPS", "NO");
  CPLSetConfigOption("AWS_VIRTUAL_HOSTING", "FALSE");
  CPLSetConfigOption("AWS_CONFIG_FILE", dir_.file("aws-config").c_str());
  CPLSetConfigOption("CPL_AWS_CREDENTIALS_FILE", dir_.file("aws-credentials").c_str());
  // Never ask a real EC2 metadata service or STS for credentials: a refused local port fails
  // at once.
  CPLSetConfigOption("CPL_AWS_EC2_API_ROOT_URL", "http://127.0.0.1:1");
  CPLSetConfigOption("CPL_AWS_WEB_IDENTITY_ENABLE", "NO");
  // Drops what GDAL cached under /vsis3/ before, such as results from an earlier server with the
  // same bucket and key names.
  VSICurlClearCache();
}

S3Server::~S3Server() {
  // A null value removes an option. This happens before Stop, so new requests are no longer
  // directed to a server that is shutting down.
  for (const char* key :
       {"AWS_S3_ENDPOINT", "AWS_HTTPS", "AWS_VIRTUAL_HOSTING", "AWS_CONFIG_FILE",
        "CPL_AWS_CREDENTIALS_FILE", "CPL_AWS_EC2_API_ROOT_URL", "CPL_AWS_WEB_IDENTITY_ENABLE"}) {
    CPLSetConfigOption(key, nullptr);
  }
  VSICurlClearCache();
  Stop();
}

// Asks the group to end with SIGTERM, polls for up to 5 seconds, then forces it with SIGKILL and
// waits for the child. Once pid_ is -1 a further call returns at once, so it can follow Kill.
void S3Server::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  // Zero means the child is still running; its id (now reaped) or -1 (an error) ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Anything else the server left in its group.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// Unlike Stop, gives no grace period. If the destructor does run later, Stop finds pid_ at -1 and
// TempDir finds nothing left to remove.
void S3Server::Kill() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_.path(), ignored);
}

std::string S3Server::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string S3Server::Log() const { return ReadAll(logPath_); }

void S3Server::PutObject(const std::string& bucket, const std::string& key,
                         const std::string& bytes) {
  const std::string path = "/vsis3/" + bucket + "/" + key;
  {
    // The inner block ends the credentials' life before the method returns, so later reads on this
    // thread are not signed with them.
    ThreadLocalOption id("AWS_ACCESS_KEY_ID", kAccessKey);
    ThreadLocalOption secret("AWS_SECRET_ACCESS_KEY", kSecretKey);
    VSILFILE* f = VSIFOpenL(path.c_str(), "wb");
    if (f == nullptr) {
      throw std::runtime_error("cannot open " + path + " for writing: " + CPLGetLastErrorMsg());
    }
    const bool written = VSIFWriteL(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // GDAL buffers the data and may send it only on closing, so a good write proves little without
    // this result. The file is closed even after a short write, to free the handle.
    const bool closed = VSIFCloseL(f) == 0;
    if (!written || !closed) {
      throw std::runtime_error("upload of " + path + " failed: " + CPLGetLastErrorMsg() +
                               "\nserver output:\n" + Log());
    }
  }
  // GDAL may remember from an earlier look that the object was absent or had other content;
  // clearing makes the next open ask the server.
  VSICurlClearCache();
}

std::string MakeGeoTiffBytes(int width, int height) {
  static std::atomic<int> counter{0};
  GDALAllRegister();
  GDALDriverH mem = GDALGetDriverByName("MEM");
  GDALDriverH gtiff = GDALGetDriverByName("GTiff");
  if (mem == nullptr || gtiff == nullptr) throw std::runtime_error("MEM or GTiff driver missing");

  GdalDataset src(GDALCreate(mem, "", width, height, 1, GDT_Byte, nullptr));
  if (!src) throw std::runtime_error("cannot create an in-memory raster");
  // Origin at (500000, 4100000) with 30-unit pixels; the negative height makes rows run
  // southwards. The top left corner of column 2, row 1 is thus (500060, 4099970).
  double transform[6] = {500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0};
  GDALSetGeoTransform(src.get(), transform);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Values run from 0 to 250 and start again, so pixel 251 holds 0. ExpectGeoTiffBand repeats this
  // formula, and the two must change together.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i % 251);
  if (GDALRasterIO(GDALGetRasterBand(src.get(), 1), GF_Write, 0, 0, width, height, pixels.data(),
                   width, height, GDT_Byte, 0, 0) != CE_None) {
    throw std::runtime_error("cannot write the raster's pixels");
  }

  // The process id and the atomic counter give each call its own name, so concurrent calls do not
  // write to the same file.
  const std::string name = "/vsimem/s3server-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + ".tif";
  GdalDataset copy(GDALCreateCopy(gtiff, name.c_str(), src.get(), FALSE, nullptr, nullptr, nullptr));
  if (!copy) throw std::runtime_error("cannot write a GeoTIFF to " + name);
  // The TIFF is complete only after closing, so this must come before its bytes are taken.
  copy.reset();
  return TakeMemFile(name);
}

std::string TakeMemFile(const std::string& name) {
  vsi_l_offset size = 0;
  // TRUE removes the file and hands its buffer to the caller, who must free it with CPLFree.
  GByte* buffer = VSIGetMemFileBuffer(name.c_str(), &size, TRUE);
  if (buffer == nullptr) throw std::runtime_error("no bytes in " + name);
  std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  CPLFree(buffer);
  return bytes;
}

// A failed ASSERT returns from this function alone; the calling test carries on unless it checks
// for fatal failures itself.
void ExpectGeoTiffBand(GDALRasterBandH band, int width, int height) {
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(GDALGetRasterBandXSize(band), width);
  EXPECT_EQ(GDALGetRasterBandYSize(band), height);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, width, height, pixels.data(), width, height,
                         GDT_Byte, 0, 0),
            CE_None)
      << CPLGetLastErrorMsg();
  // Stops at the first wrong pixel, so a bad raster gives one message instead of one for each
  // pixel.
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], i % 251) << "pixel " << i;
}

void S3ObjectTest::SetUp() {
  const std::string reason = S3Server::UnavailableReason();
  // GTEST_SKIP returns from SetUp, leaving server_ null and tiff_ empty, which is why a derived
  // SetUp has to check IsSkipped().
  if (!reason.empty()) GTEST_SKIP() << reason;
  korlin::gdallib::Environment::Initialize();
  server_ = std::make_unique<S3Server>(std::vector<std::string>{bucket_});
  tiff_ = MakeGeoTiffBytes(width_, height_);
  server_->PutObject(bucket_, key_, tiff_);
}

}  // namespace testsupport

#include "support/faultproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// The longest single poll, so a thread waiting for data notices the stop flag after about this
// many milliseconds.
constexpr int kPollStepMs = 50;
constexpr size_t kMaxHead = 64 * 1024;
// Caps the request body that is read as well as the upstream response, since both are held in
// memory whole.
constexpr size_t kMaxBody = 512 * 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr const char* kCredentialPrefix = "/latest/";

// The S3 error documents the proxy answers with.
constexpr const char* kSlowDownBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SlowDown</Code>"
    "<Message>Please reduce your request rate.</Message></Error>";
constexpr const char* kAccessDeniedBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
    "<Message>Access Denied</Message></Error>";
constexpr const char* kNoSuchKeyBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
    "<Message>The specified key does not exist.</Message></Error>";
// Kept as an array, not a pointer, so that sizeof gives its length: the text has a zero byte
// inside, where strlen would stop.
constexpr char kGarbageBytes[] =
    "\x01\x02garbage\xff\xfe not an HTTP answer \x7f\x00\x13\x37\r\n\r\n";

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Asks the kernel for the port it chose when the socket was bound to port 0. Returns 0 when the
// query fails.
int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// A socket bound to a free port of 127.0.0.1 (listening when `listen` is set), or -1.
int BindLoopback(bool listen) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Port 0 lets the kernel pick a free port, so proxies in parallel test runs do not collide.
  sockaddr_in addr = Loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      (listen && ::listen(fd, 128) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until `fd` is readable, the stop flag is set or the deadline passes. True when
// readable.
bool WaitReadable(int fd, const std::atomic<bool>& stop, Clock::time_point deadline) {
  while (!stop && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, kPollStepMs);
    // A hang-up or socket error also makes poll return a positive count; the recv that follows
    // then reports it.
    if (n > 0) return true;
    // An interrupted poll is retried, with the stop flag and deadline checked again first.
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

// Loops because send may take only part of the data. Returns false once the peer can no longer be
// written to.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }

// Reads what is available into `buffer`; false at end of stream, on error, stop or deadline.
bool ReadSome(int fd, std::string& buffer, const std::atomic<bool>& stop,
              Clock::time_point deadline) {
  if (!WaitReadable(fd, stop, deadline)) return false;
  char chunk[kReadChunk];
  ssize_t n;
  do {
    n = ::recv(fd, chunk, sizeof(chunk), 0);
  } while (n < 0 && errno == EINTR);
  // Zero means the peer closed its side in an orderly way, which callers treat like an error:
  // there is nothing more to read.
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Where a Signature Version 4 names its access key id.
const char* const kCredentialField = "Credential=";

struct Head {
  std::string startLine;
  std::vector<std::pair<std::string, std::string>> headers;  // name as sent, value trimmed

  // Only the stored key is lower-cased, so `name` must be given in lower case. The first of
  // several equal headers wins, and an absent one gives an empty string.
  std::string Value(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (Lower(key) == name) return value;
    }
    return {};
  }
  // The head as bytes, without the hop-by-hop headers, with "Connection: close".
  std::string Serialize() const {
    // "Connection: close" makes the upstream end the connection after its answer, which is how
    // Serve knows that the response is complete. "Expect" is dropped because Serve has already
    // answered it.
    std::string out = startLine + "\r\n";
    for (const auto& [key, value] : headers) {
      const std::string lower = Lower(key);
      if (lower == "connection" || lower == "keep-alive" || lower == "expect" ||
          lower == "proxy-connection") {
        continue;
      }
      out += key + ": " + value + "\r\n";
    }
    return out + "Connection: close\r\n\r\n";
  }
};

// Takes the text before the blank line. The first line becomes the start line, and later lines
// split at their first colon, so "Host: a:80" gives the name "Host" and the value "a:80". Lines
// without a colon are skipped.
Head ParseHead(const std::string& text) {
  Head head;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      head.startLine = line;
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    head.headers.emplace_back(line.substr(0, colon), line.substr(start));
  }
  return head;
}

// A missing, non-numeric or overflowing value counts as 0, so Serve then waits for no body bytes
// beyond those that came with the head.
size_t ContentLength(const Head& head) {
  const std::string value = head.Value("content-length");
  if (value.empty()) return 0;
  try {
    return static_cast<size_t>(std::stoull(value));
  } catch (const std::exception&) {
    return 0;
  }
}

// Reads one HTTP message head (and, when `withBody`, a Content-Length body) from `fd`.
// `rest` receives the bytes read after the head. False when the peer closed before a full head.
bool ReadHead(int fd, const std::atomic<bool>& stop, Clock::time_point deadline, Head& head,
              std::string& rest) {
  std::string buffer;
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each read, so the buffer can pass kMaxHead by up to one chunk
    // before the request is given up.
    if (buffer.size() > kMaxHead || !ReadSome(fd, buffer, stop, deadline)) return false;
  }
  head = ParseHead(buffer.substr(0, end));
  // One read can bring the head and the start of the body together; the 4 skips the blank-line
  // separator, and what follows must be kept as body.
  rest = buffer.substr(end + 4);
  return true;
}

std::string ErrorResponse(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// "HTTP/1.1 206 Partial Content" has its first space at index 8, so the three characters from
// index 9 give 206. A line without a readable number gives 0.
int StatusOf(const std::string& statusLine) {
  const size_t space = statusLine.find(' ');
  if (space == std::string::npos) return 0;
  try {
    return std::stoi(statusLine.substr(space + 1, 3));
  } catch (const std::exception&) {
    return 0;
  }
}

void CloseWithReset(int fd) {
  // Lingering switched on with a time of zero makes close send a reset instead of the normal end
  // of stream.
  linger lin{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
  ::close(fd);
}

// An empty `end` matches every text, which is what lets a rule leave its path open.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kForward: return "forward";
    case Fault::kSlowDown503: return "503";
    case Fault::kNeverAnswer: return "never-answer";
    case Fault::kResetMidBody: return "reset-mid-body";
    case Fault::kTruncatedBody: return "truncated-body";
    case Fault::kForbidden403: return "403";
    case Fault::kNotFound404: return "404";
    case Fault::kGarbage: return "garbage";
  }
  return "?";
}

bool ProxyRequest::IsList() const {
  if (method != "GET" || query.empty() || path.size() < 2 || path[0] != '/') return false;
  // For "/bucket" no second slash is found, and for "/bucket/" it is the last character, so both
  // are listings; in "/bucket/key" the slash at index 7 is followed by a key.
  const size_t slash = path.find('/', 1);
  return slash == std::string::npos || slash == path.size() - 1;
}

std::string ProxyRequest::QueryValue(const std::string& name) const {
  std::istringstream items(query);
  std::string item;
  while (std::getline(items, item, '&')) {
    const size_t eq = item.find('=');
    // Without "=", `eq` is npos and the whole item is the name; its value is then empty. The name
    // is compared undecoded, and the first match is returned.
    if (item.substr(0, eq) != name) continue;
    std::string decoded;
    for (size_t i = eq == std::string::npos ? item.size() : eq + 1; i < item.size(); ++i) {
      const auto hex = [&](size_t k) {
        return k < item.size() && std::isxdigit(static_cast<unsigned char>(item[k]));
      };
      // Decodes only a "%" followed by two hex digits, so "a%2Fb+c" becomes "a/b c" while a
      // cut-off "%2" at the end stays as it is.
      if (item[i] == '%' && hex(i + 1) && hex(i + 2)) {
        decoded += static_cast<char>(std::stoi(item.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += item[i] == '+' ? ' ' : item[i];
      }
    }
    return decoded;
  }
  return {};
}

FaultProxy::FaultProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  listener_ = BindLoopback(true);
  if (listener_ < 0) throw std::runtime_error("the fault proxy cannot listen on 127.0.0.1");
  port_ = BoundPort(listener_);
  // Started last, because the thread uses the listener as soon as it runs.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() { Stop(); }

std::string FaultProxy::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
std::string FaultProxy::rootUrl() const { return "http://" + endpoint(); }

void FaultProxy::AddRule(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(RuleState{rule, 0});
}

void FaultProxy::ClearRules() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

std::vector<ProxyRequest> FaultProxy::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FaultProxy::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// The predicate runs with the mutex held, so it must not call the proxy's locking methods, such as
// Requests or AddRule; that would deadlock.
int FaultProxy::Count(const std::function<bool(const ProxyRequest&)>& predicate) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), predicate));
}

int FaultProxy::CredentialRequests() const {
  return Count([](const ProxyRequest& r) { return r.credential; });
}

int FaultProxy::ListRequests() const {
  return Count([](const ProxyRequest& r) { return r.IsList(); });
}

std::string FaultProxy::Describe() const {
  constexpr size_t kMaxLines = 80;
  std::ostringstream out;
  size_t lines = 0, more = 0;
  int credential = 0;
  // Works on a copy, so the lock is not held while the text is built. Credential requests do not
  // use up the line limit: with 85 others, 80 are printed and 5 are counted as more.
  for (const ProxyRequest& r : Requests()) {
    if (r.credential) {
      ++credential;
    } else if (lines++ < kMaxLines) {
      out << r.method << ' ' << r.path << (r.query.empty() ? "" : "?") << r.query << " -> "
          << (r.fault == Fault::kForward ? std::to_string(r.status) : FaultName(r.fault)) << '\n';
    } else {
      ++more;
    }
  }
  if (more > 0) out << "... and " << more << " more\n";
  out << credential << " credential requests (" << kCredentialPrefix << "...)\n";
  return out.str();
}

void FaultProxy::Stop() {
  if (!acceptor_.joinable()) return;
  stop_ = true;
  // Joined before the listener is closed, since the accept loop polls that descriptor until it
  // ends. The join also makes acceptor_ unjoinable, which turns a later Stop into a no-op.
  acceptor_.join();
  ::close(listener_);
  listener_ = -1;
}

void FaultProxy::AcceptAccessKey(const std::string& key, const std::string& upstreamKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptedKeys_.emplace_back(key, upstreamKey);
}

Fault FaultProxy::TakeFault(const ProxyRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RuleState& state : rules_) {
    const FaultRule& rule = state.rule;
    if (!rule.method.empty() && rule.method != request.method) continue;
    if (!EndsWith(request.path, rule.pathEndsWith)) continue;
    if (!rule.accessKey.empty() && rule.accessKey != request.accessKey) continue;
    if (rule.listOnly && !request.IsList()) continue;
    if (rule.times >= 0 && state.used >= rule.times) continue;
    ++state.used;
    return rule.fault;
  }
  return Fault::kForward;
}

// Serve calls this before it sends its final answer, so a client that has its answer finds the
// request already in the list.
void FaultProxy::Record(const ProxyRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

void FaultProxy::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    // `done` is the last thing a connection thread sets, so this join hardly waits.
    if ((*it)->done) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void FaultProxy::AcceptLoop() {
  while (!stop_) {
    ReapFinished();
    pollfd p{listener_, POLLIN, 0};
    // A timeout and a poll error both lead back to the stop check and another round of reaping.
    if (::poll(&p, 1, kPollStepMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Allocated on its own so that its address stays valid for the thread, which writes `done`
    // through the raw pointer.
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    raw->thread = std::thread([this, client, raw] {
      Serve(client);
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
  // A std::thread destroyed while still joinable terminates the process, so the remaining
  // connections are joined before the list is cleared.
  for (auto& connection : connections_) connection->thread.join();
  connections_.clear();
}

void FaultProxy::Serve(int client) {
  const auto deadline = Clock::now() + kConnectionLimit;
  Head request;
  std::string body;
  if (!ReadHead(client, stop_, deadline, request, body)) {
    ::close(client);
    return;
  }
  // curl waits for "100 Continue" before a large upload body.
  if (Lower(request.Value("expect")) == "100-continue") {
    SendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  const size_t length = std::min(ContentLength(request), kMaxBody);
  while (body.size() < length) {
    if (!ReadSome(client, body, stop_, deadline)) {
      ::close(client);
      return;
    }
  }

  ProxyRequest seen;
  {
    std::istringstream line(request.startLine);
    std::string target;
    line >> seen.method >> target;
    const size_t q = target.find('?');
    seen.path = target.substr(0, q);
    if (q != std::string::npos) seen.query = target.substr(q + 1);
    seen.head = request.startLine + "\n";
    for (const auto& [key, value] : request.headers) seen.head += key + ": " + value + "\n";
    // "AWS4-HMAC-SHA256 Credential=KEY/DAY/REGION/s3/aws4_request, ...".
    const std::string authorization = request.Value("authorization");
    const size_t at = authorization.find(kCredentialField);
    if (at != std::string::npos) {
      const size_t start = at + std::strlen(kCredentialField);
      seen.accessKey = authorization.substr(start, authorization.find('/', start) - start);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, upstreamKey] : acceptedKeys_) {
      if (seen.accessKey != key) continue;
      for (auto& [name, value] : request.headers) {
        if (Lower(name) != "authorization") continue;
        const size_t at = value.find(kCredentialField) + std::strlen(kCredentialField);
        value.replace(at, key.size(), upstreamKey);
      }
    }
  }

  std::string answer;
  if (seen.path.rfind(kCredentialPrefix, 0) == 0) {
    seen.credential = true;
    seen.status = 404;
    Record(seen);
    SendAll(client, ErrorResponse(404, "Not Found", ""));
    ::close(client);
    return;
  }

  seen.fault = TakeFault(seen);
  switch (seen.fault) {
    case Fault::kSlowDown503:
      seen.status = 503;
      answer = ErrorResponse(503, "Slow Down", kSlowDownBody);
      break;
    case Fault::kForbidden403:
      seen.status = 403;
      answer = ErrorResponse(403, "Forbidden", kAccessDeniedBody);
      break;
    case Fault::kNotFound404:
      seen.status = 404;
      answer = ErrorResponse(404, "Not Found", kNoSuchKeyBody);
      break;
    case Fault::kGarbage:
      answer.assign(kGarbageBytes, sizeof(kGarbageBytes) - 1);
      break;
    case Fault::kNeverAnswer:
      Record(seen);
      // Hold the connection silent; what the client sends meanwhile is read and dropped.
      while (!stop_ && Clock::now() < deadline) {
        std::string ignored;
        if (WaitReadable(client, stop_, deadline) && !ReadSome(client, ignored, stop_, deadline)) {
          break;
        }
      }
      ::close(client);
      return;
    case Fault::kForward:
    case Fault::kResetMidBody:
    case Fault::kTruncatedBody:
      break;
  }
  if (!answer.empty()) {
    Record(seen);
    SendAll(client, answer);
    ::close(client);
    return;
  }

  // Forward: one request per upstream connection, read to its end.
  std::string response;
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(upstreamPort_);
  if (upstream >= 0 &&
      ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      SendAll(upstream, request.Serialize()) && SendAll(upstream, body)) {
    while (response.size() < kMaxBody && ReadSome(upstream, response, stop_, deadline)) {
    }
  }
  if (upstream >= 0) ::close(upstream);

  const size_t headEnd = response.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    seen.status = 502;
    Record(seen);
    SendAll(client, ErrorResponse(502, "Bad Gateway", ""));
    ::close(client);
    return;
  }
  const Head head = ParseHead(response.substr(0, headEnd));
  const std::string headBytes = head.Serialize();
  const std::string responseBody = response.substr(headEnd + 4);
  seen.status = StatusOf(head.startLine);
  Record(seen);

  switch (seen.fault) {
    case Fault::kResetMidBody:
      // Half the body, or half the head when there is no body (a HEAD request).
      if (responseBody.empty()) {
        SendAll(client, headBytes.data(), headBytes.size() / 2);
      } else {
        SendAll(client, headBytes);
        SendAll(client, responseBody.data(), responseBody.size() / 2);
      }
      CloseWithReset(client);
      return;
    case Fault::kTruncatedBody:
      SendAll(client, headBytes);
      SendAll(client, responseBody.data(), responseBody.size() / 2);
      ::shutdown(client, SHUT_RDWR);
      ::close(client);
      return;
    default:
      SendAll(client, headBytes);
      SendAll(client, responseBody);
      ::shutdown(client, SHUT_WR);
      ::close(client);
      return;
  }
}

ClosedPort::ClosedPort() {
  fd_ = BindLoopback(false);
  // The destructor does not run when a constructor throws, but nothing leaks: BindLoopback closes
  // its own socket on failure.
  if (fd_ < 0) throw std::runtime_error("cannot bind a port of 127.0.0.1");
  port_ = BoundPort(fd_);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace testsupport

#pragma once
// A fault-injecting HTTP peer for the S3 tests, run on a thread of the test process.
//
// FaultProxy listens on a free port of 127.0.0.1 and forwards every request to an upstream
// server on 127.0.0.1 (s3rver), one request per connection, unless a rule says otherwise: a
// rule matched by method, the end of the path (and the signing key, or listings only) answers with a fault instead (a 503 SlowDown,
// a 403, a 404, no answer at all, a reset or truncated body, garbage bytes), for its first N
// matches or always. Every request is recorded (method, path, query, the fault applied), so a
// test can count what GDAL asked for, LIST requests included.
//
// It also plays the cloud instance-metadata service: a request whose path starts with
// "/latest/" (what GDAL asks below CPL_AWS_EC2_API_ROOT_URL) is answered 404 at once, never
// forwarded, and recorded as a credential request. Point CPL_AWS_EC2_API_ROOT_URL at rootUrl().
//
// Every loop is bounded: sockets are polled in short steps that check the stop flag, each
// connection gives up after kConnectionLimit, and Stop() (or the destructor) closes the
// listener, releases held connections and joins every thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

enum class Fault {
  kForward,        // pass the request on and the answer back unchanged
  kSlowDown503,    // 503 with an S3 "SlowDown" error body, not forwarded
  kNeverAnswer,    // read the request, then hold the connection silent until stopped
  kResetMidBody,   // forward, send the head and half the body, then reset the connection
  kTruncatedBody,  // forward, send the head (full Content-Length) and half the body, then close
  kForbidden403,   // 403 with an S3 "AccessDenied" error body
  kNotFound404,    // 404 with an S3 "NoSuchKey" error body
  kGarbage,        // bytes that are not HTTP, then close
};

// The name of a fault ("forward", "503", "never-answer", ...), for test names and messages.
const char* FaultName(Fault fault);

struct FaultRule {
  Fault fault = Fault::kForward;
  std::string method;        // "GET", "HEAD", ...; empty matches every method
  std::string pathEndsWith;  // how the request path (without the query) ends; empty matches all
  int times = -1;            // how many matching requests get the fault; -1 for all of them
  std::string accessKey;     // only requests signed with this access key id; empty: any request
  bool listOnly = false;     // only bucket listings (ProxyRequest::IsList)
};

struct ProxyRequest {
  std::string method;
  std::string path;   // the request target up to '?', as sent (URL-encoded)
  std::string query;  // what follows '?', empty when none
  Fault fault = Fault::kForward;
  bool credential = false;  // an instance-metadata credential request (path "/latest/...")
  int status = 0;           // the status sent back (0 when none was sent)
  std::string head;         // the request line and headers as received, one per line
  std::string accessKey;    // the access key id of its signature (Authorization), or empty

  // A bucket listing: a GET of "/BUCKET" or "/BUCKET/" with a query (list-type, prefix,
  // delimiter...). Path-style addressing, as the S3 fixtures use.
  bool IsList() const;
  // The value of query parameter `name`, percent-decoded; empty when absent.
  std::string QueryValue(const std::string& name) const;
};

class FaultProxy {
 public:
  // How long one connection may live, whatever it waits for.
  static constexpr std::chrono::seconds kConnectionLimit{600};

  // Listens on a free port of 127.0.0.1 and forwards to 127.0.0.1:upstreamPort. Throws
  // std::runtime_error when it cannot listen.
  explicit FaultProxy(int upstreamPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", for AWS_S3_ENDPOINT.
  std::string endpoint() const;
  // "http://127.0.0.1:PORT", for CPL_AWS_EC2_API_ROOT_URL.
  std::string rootUrl() const;

  // Rules are tried in the order added; the first matching rule with matches left applies.
  void AddRule(const FaultRule& rule);
  void ClearRules();
  // Requests signed with access key id `key` are forwarded as signed with `upstreamKey` (the
  // upstream's own key): the upstream (s3rver) checks that a Signature Version 4 names a key it
  // knows, not the signature itself, so a test can play several sets of credentials.
  void AcceptAccessKey(const std::string& key, const std::string& upstreamKey);

  std::vector<ProxyRequest> Requests() const;
  void ClearRequests();
  int Count(const std::function<bool(const ProxyRequest&)>& predicate) const;
  int CredentialRequests() const;
  int ListRequests() const;
  // Requests seen so far, one per line ("GET /bucket/key?query -> 503"; the first 80, then how
  // many more), and the number of credential requests, for failure messages.
  std::string Describe() const;

  // Stops accepting, releases every held connection and joins all threads. Idempotent.
  void Stop();

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  struct RuleState {
    FaultRule rule;
    int used = 0;
  };

  void AcceptLoop();
  void Serve(int client);
  Fault TakeFault(const ProxyRequest& request);
  void Record(const ProxyRequest& request);
  void ReapFinished();

  int listener_ = -1;
  int port_ = 0;
  int upstreamPort_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<RuleState> rules_;
  std::vector<std::pair<std::string, std::string>> acceptedKeys_;
  std::vector<ProxyRequest> requests_;
  std::list<std::unique_ptr<Connection>> connections_;  // touched by the accept thread only
  std::thread acceptor_;
};

// A port of 127.0.0.1 that refuses connections for the life of the object: a socket is bound
// to it but never listens, so no other process can take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }
  std::string endpoint() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport

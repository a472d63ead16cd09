// A scripted HTTP(S) server on 127.0.0.1 for tests: each request target gets a Reply that
// says what to send and how to misbehave (no length, wrong length, early close, stall, slow
// rate). One thread per connection; every connection is closed after its response.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/test_pki.h"

namespace qlmrdl::testing {

struct Reply {
  int status = 200;
  std::string body;
  uint64_t generatedSize = 0;        // when body is empty: this many bytes of PatternByte(i)
  std::vector<std::string> headers;  // extra "Name: value" lines
  bool sendLength = true;            // Content-Length, unless chunked
  int64_t announcedLength = -1;      // a Content-Length other than the real size
  bool chunked = false;
  uint64_t cutAfter = UINT64_MAX;    // close cleanly after this many body bytes
  uint64_t stallAfter = UINT64_MAX;  // send this many body bytes, then hold the connection
  std::chrono::milliseconds delayPerChunk{0};  // pause after each 64 KiB written
  bool abruptClose = false;     // end TLS without close_notify, as a cut connection does
  uint64_t chunkBytes = 65536;  // written at a time: 1 with delayPerChunk makes a trickle
};

// What the server received: the target and the whole request head.
struct Request {
  std::string target;
  std::string head;
  // The value of header `name` (matched without regard to case), empty when absent.
  std::string Header(const std::string& name) const;
};

// The reply a range-serving server (as nginx) gives for `body` with the ETag `etag`: 206 with
// the asked bytes for a single "bytes=a-b" or "bytes=a-" Range whose If-Range (if any) matches,
// 200 with everything otherwise.
Reply RangeReply(const Request& request, const std::string& body, const std::string& etag);

inline uint8_t PatternByte(uint64_t i) {
  return static_cast<uint8_t>((i * 131 + (i >> 11)) & 0xFF);
}

class TestServer {
 public:
  using Handler = std::function<Reply(const std::string& target)>;
  using RequestHandler = std::function<Reply(const Request& request)>;

  // TLS with the PKI's server certificate when `pki` is given, plain HTTP otherwise.
  explicit TestServer(const TestPki* pki);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Exact request target (path and query as received) to its handler; others get 404.
  void Route(const std::string& target, Handler handler);
  void Route(const std::string& target, RequestHandler handler);
  void Route(const std::string& target, Reply reply) {
    Route(target, [reply](const std::string&) { return reply; });
  }
  template <typename F>
  requires std::is_invocable_r_v<Reply, F, const Request&>
  void Route(const std::string& target, F handler) {
    Route(target, RequestHandler(std::move(handler)));
  }

  std::string Url(const std::string& target) const;
  uint16_t port() const { return port_; }
  int RequestCount(const std::string& target) const;
  std::vector<std::string> Targets() const;  // every request target in arrival order
  std::vector<std::string> UserAgents() const;
  std::vector<Request> Requests() const;  // every request in arrival order

 private:
  void AcceptLoop();
  void Serve(int fd);

  const bool tls_;
  void* sslContext_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::string, RequestHandler> routes_;
  std::vector<Request> requests_;
  std::vector<std::string> targets_;
  std::vector<std::string> userAgents_;
  std::vector<std::thread> connections_;
};

}  // namespace qlmrdl::testing

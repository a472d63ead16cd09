// GET over HTTPS: the program's only way to the network. The rules (retries, redirects, status,
// size limits, cancellation) are here; the platform's HTTP service sits behind HttpTransport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/abort_signal.h"
#include "net/url.h"

namespace qlmrdl {

class HttpExchange;
class HttpTransport;

// Waits `pause`, ending early with CancelledException once `abort` is raised.
void PauseUnlessAborted(std::chrono::milliseconds pause, const AbortSignal& abort);

// Settings that tests shorten or replace; the defaults are the shipped behaviour.
struct HttpTimeouts {
  std::chrono::milliseconds retryPause{2000};
  std::chrono::milliseconds connect{30000};  // name resolution, connect and TLS handshake
  std::chrono::seconds stall{60};            // longest wait without a byte received
  // How the pause between attempts is waited out.
  std::function<void(std::chrono::milliseconds, const AbortSignal&)> pause = PauseUnlessAborted;
};

// One open GET whose final status was 2xx, used by the thread that opened it.
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Up to min(capacity, 4 MiB) body bytes, returning as soon as some are there; 0 only at the
  // end of the body. "code 311" on a failed read, CancelledException once abort is requested.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);

  uint32_t statusCode = 0;
  uint64_t contentLength = UINT64_MAX;  // all ones when the server announced none

 private:
  friend class HttpClient;
  HttpResponse(const AbortSignal& abort, std::unique_ptr<HttpExchange> exchange);

  const AbortSignal abort_;
  std::unique_ptr<HttpExchange> exchange_;
};

class HttpClient {
 public:
  // "code 301" when the HTTP service cannot be set up. extraCaFile, when not empty, is trusted
  // in addition to the system's certificate store.
  explicit HttpClient(bool allowPlainHttp, std::string extraCaFile = {},
                      HttpTimeouts timeouts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // At most 4 attempts, 2000 ms apart; CancelledException as soon as abort is seen. A stop
  // requested on `stop` ends this request (and reads of its response) the same way, without
  // touching abortRequested, so that a job can stop its own downloads.
  std::unique_ptr<HttpResponse> OpenWithRetry(std::u16string_view url, std::stop_token stop = {});

  // One attempt: codes 302 to 310. Follows at most 10 redirects, never from https to http; a
  // 3xx that is not followed is the final response.
  std::unique_ptr<HttpResponse> OpenOnce(std::u16string_view url, std::stop_token stop = {});

  // The whole body, at most 16 MiB ("code 312").
  std::string FetchToMemory(std::u16string_view url);

  const bool allowPlainHttp;
  // Set by the window's thread when the user cancels; every wait on the network checks it.
  std::atomic<bool> abortRequested{false};

 private:
  const HttpTimeouts timeouts_;
  // One thread at a time: the job's worker fetches the manifest, then the parts are downloaded
  // by the read-ahead thread (by the worker itself when the job runs on one thread).
  std::unique_ptr<HttpTransport> transport_;
};

constexpr uint64_t kMaxHttpRead = 4 * 1024 * 1024;
constexpr uint64_t kMaxInMemoryBody = 16 * 1024 * 1024;
constexpr int kHttpAttempts = 4;
constexpr int kMaxRedirects = 10;

}  // namespace qlmrdl

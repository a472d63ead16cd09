// GET over HTTPS: the program's only way to the network. The rules (retries, redirects, status,
// size limits, cancellation) are here; the platform's HTTP service sits behind HttpTransport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/abort_signal.h"
#include "net/http_range.h"
#include "net/http_settings.h"
#include "net/low_speed.h"
#include "net/rate_limiter.h"
#include "net/url.h"

namespace qlmrdl {

constexpr uint64_t kMaxInMemoryBody = 16 * 1024 * 1024;

class HttpClient;
class HttpExchange;
class HttpTransport;
class TransportLease;
struct HttpTransportSettings;

// One open GET whose final status was 2xx, used by one thread at a time.
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Up to min(capacity, 4 MiB) body bytes, returning as soon as some are there; 0 only at the
  // end of the body. "code 311" on a failed read, on a body that ends before its announced
  // length (or its 206's range), and on one too slow for HttpTimeouts::lowSpeed;
  // CancelledException once abort is requested. With resumption on, a body that breaks off is
  // asked again from its next byte (see HttpClient); only when that fails does the read fail,
  // as it would have without it.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);

  uint32_t statusCode = 0;
  uint64_t contentLength = UINT64_MAX;       // all ones when the server announced none
  std::optional<ContentRange> contentRange;  // of a 206
  // What a resumption's If-Range carries (strong ETag or Last-Modified); empty: not resumable.
  std::string validator;
  int resumptions = 0;

 private:
  friend class HttpClient;
  HttpResponse(HttpClient& client, std::u16string url, std::stop_token stop,
               std::unique_ptr<TransportLease> lease, std::unique_ptr<HttpExchange> exchange);
  bool Resume();
  // A read of the exchange's body after the bytes a resumption asked for again are dropped.
  uint64_t ReadPastSkipped(uint8_t* buffer, uint64_t capacity);
  // One read of the exchange, held against the low-speed rule.
  uint64_t ReadMeasured(uint8_t* buffer, uint64_t capacity);
  // The body's length as announced, by Content-Length or a 206's range; all ones: unknown.
  uint64_t ExpectedLength() const;

  HttpClient& client_;
  const std::u16string url_;
  const std::stop_token stop_;
  const AbortSignal abort_;
  // Declared before the exchange, which lives on the leased transport.
  std::unique_ptr<TransportLease> lease_;
  std::unique_ptr<HttpExchange> exchange_;  // null after a resumption failed
  uint64_t delivered_ = 0;
  uint64_t skip_ = 0;  // bytes the exchange sends again before the next one to deliver
  LowSpeedMeter meter_;
};

class HttpClient {
 public:
  // "code 301" when the HTTP service cannot be set up.
  explicit HttpClient(const HttpSettings& settings);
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

  // Bytes first..last (inclusive) of `url`, opened as OpenWithRetry opens, with If-Range
  // `validator` when it is not empty. What came is the caller's to judge: a 206 (contentRange
  // says which bytes, when the server said so clearly), or a 200 with the whole file from a
  // server that ignores ranges or whose file no longer matches the validator.
  std::unique_ptr<HttpResponse> OpenRangeWithRetry(std::u16string_view url, uint64_t first,
                                                   uint64_t last, const std::string& validator,
                                                   std::stop_token stop = {});

  // The same in one attempt, for a caller that has other hosts to ask instead of waiting.
  std::unique_ptr<HttpResponse> OpenRangeOnce(std::u16string_view url, uint64_t first,
                                              uint64_t last, std::stop_token stop = {});

  // The whole body, at most `limit` bytes ("code 312"); 16 MiB unless the caller expects less.
  std::string FetchToMemory(std::u16string_view url, uint64_t limit = kMaxInMemoryBody);

  const bool allowPlainHttp;
  // Resumption (HttpSettings::resumeTransfers): when the body of a 200 or 206 that has a validator
  // breaks off (a failed read, or an end before its announced length), the rest is asked for with
  // Range and If-Range, opened as OpenWithRetry opens, at most kMaxResumptions times per response.
  // A 206 with exactly the missing bytes (and the same validator, when it names one) is taken; so
  // is a 200 with the whole file that names the same validator, whose bytes already delivered are
  // read and dropped.
  const bool resumeTransfers;
  // Set by the window's thread when the user cancels; every wait on the network checks it.
  std::atomic<bool> abortRequested{false};

 private:
  friend class HttpResponse;
  friend class TransportLease;

  std::unique_ptr<TransportLease> Lease();
  // One attempt: redirects and the status rule.
  std::unique_ptr<HttpExchange> Exchange(HttpTransport& transport, std::u16string_view url,
                                         const std::vector<std::string>& headers,
                                         const AbortSignal& abort);
  std::unique_ptr<HttpExchange> ExchangeWithRetry(HttpTransport& transport, std::u16string_view url,
                                                  const std::vector<std::string>& headers,
                                                  std::stop_token stop);
  std::unique_ptr<HttpResponse> Respond(std::u16string_view url, std::stop_token stop,
                                        std::unique_ptr<TransportLease> lease,
                                        std::unique_ptr<HttpExchange> exchange);

  const HttpTimeouts timeouts_;
  // A transport serves one request at a time; requests that run at once (the ranges of a
  // part) each lease one. Idle ones are kept, with their connections and parsed CA store.
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<HttpTransport>> idle_;
  std::unique_ptr<const HttpTransportSettings> transportSettings_;
  std::unique_ptr<RateLimiter> limiter_;  // with HttpSettings::maxBytesPerSecond
};

constexpr uint64_t kMaxHttpRead = 4 * 1024 * 1024;
constexpr int kHttpAttempts = 4;
constexpr int kMaxRedirects = 10;
constexpr int kMaxResumptions = 5;

}  // namespace qlmrdl

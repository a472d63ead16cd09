#include "net/http_client.h"

#include <algorithm>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_transport.h"

namespace qlmrdl {

// A transport taken from the client's pool for one request; given back when the request ends.
class TransportLease {
 public:
  TransportLease(HttpClient& owner, std::unique_ptr<HttpTransport> transport)
      : owner_(owner), transport_(std::move(transport)) {}
  // Runs when the request threw as well, so the pool grows to the highest number of requests open
  // at once and is not trimmed.
  ~TransportLease() {
    std::lock_guard<std::mutex> lock(owner_.poolMutex_);
    owner_.idle_.push_back(std::move(transport_));
  }
  TransportLease(const TransportLease&) = delete;
  TransportLease& operator=(const TransportLease&) = delete;

  HttpTransport& transport() { return *transport_; }

 private:
  HttpClient& owner_;
  std::unique_ptr<HttpTransport> transport_;
};

// Sleeps in slices of at most 50 ms, so the default 2000 ms pause looks at the signal about forty
// times. The signal is tested before the clock: a raised one throws even when the pause is already
// over.
void PauseUnlessAborted(std::chrono::milliseconds pause, const AbortSignal& abort) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (abort.Raised())
      ThrowCancelled();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until)
      return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), until - now));
  }
}

HttpResponse::HttpResponse(HttpClient& client, std::u16string url, std::stop_token stop,
                           std::unique_ptr<TransportLease> lease,
                           std::unique_ptr<HttpExchange> exchange)
    : client_(client),
      url_(std::move(url)),
      stop_(stop),
      abort_(client.abortRequested, std::move(stop)),
      lease_(std::move(lease)),
      exchange_(std::move(exchange)),
      meter_(client.timeouts_.lowSpeed) {}

HttpResponse::~HttpResponse() = default;

uint64_t HttpResponse::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  // Never more than was announced: bytes past it are not the body we were promised.
  const uint64_t expected = ExpectedLength();
  if (expected != UINT64_MAX)
    capacity = std::min(capacity, expected - delivered_);
  if (capacity == 0)
    return 0;
  for (;;) {
    if (abort_.Raised())
      ThrowCancelled();
    if (exchange_ == nullptr)
      ThrowError(ErrorCode::kBodyReadFailed);
    std::exception_ptr broken;
    uint64_t got = 0;
    try {
      got = ReadPastSkipped(buffer, std::min(capacity, kMaxHttpRead));
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      broken = std::current_exception();
    }
    if (!broken) {
      const bool endedShort = got == 0 && expected != UINT64_MAX && delivered_ < expected;
      if (!endedShort) {
        delivered_ += got;
        return got;
      }
    }
    if (!Resume()) {
      if (broken)
        std::rethrow_exception(broken);
      // Cut short, whether the transport saw an error or only the end of the connection: a
      // part or a manifest must never pass for whole.
      ThrowError(ErrorCode::kBodyReadFailed);
    }
  }
}

uint64_t HttpResponse::ReadPastSkipped(uint8_t* buffer, uint64_t capacity) {
  // The caller's buffer serves as scratch for bytes it already has.
  while (skip_ > 0) {
    const uint64_t got = ReadMeasured(buffer, std::min(capacity, skip_));
    if (got == 0)
      return 0;
    skip_ -= got;
  }
  return ReadMeasured(buffer, capacity);
}

uint64_t HttpResponse::ReadMeasured(uint8_t* buffer, uint64_t capacity) {
  RateLimiter* const limiter = client_.limiter_.get();
  if (limiter)
    capacity = std::min(capacity, limiter->ReadSize());
  const auto start = std::chrono::steady_clock::now();
  const uint64_t got = exchange_->Read(buffer, capacity);
  if (meter_.TooSlow(std::chrono::steady_clock::now() - start, got))
    ThrowError(ErrorCode::kBodyReadFailed);
  // The wait for the cap comes after the measure: it is ours, not the network's.
  if (limiter)
    limiter->Spend(got, abort_);
  return got;
}

uint64_t HttpResponse::ExpectedLength() const {
  if (contentLength != UINT64_MAX)
    return contentLength;
  if (statusCode == 206 && contentRange)
    return contentRange->last - contentRange->first + 1;
  return UINT64_MAX;
}

bool HttpResponse::Resume() {
  if (!client_.resumeTransfers || validator.empty() || contentLength == UINT64_MAX ||
      resumptions >= kMaxResumptions || (statusCode == 206 && !contentRange)) {
    return false;
  }
  ++resumptions;
  exchange_.reset();  // the broken connection goes before its transport serves the next one
  meter_.Restart();
  const uint64_t first = statusCode == 206 ? contentRange->first : 0;
  const uint64_t from = first + delivered_;
  const uint64_t last = first + contentLength - 1;
  const uint64_t total = statusCode == 206 ? contentRange->total : contentLength;
  // A whole body is asked for "to its end", a range up to its own last byte.
  const std::vector<std::string> headers{
      "Range: " + RangeHeaderValue(from, statusCode == 206 ? last : UINT64_MAX),
      "If-Range: " + validator};
  std::unique_ptr<HttpExchange> next;
  try {
    next = client_.ExchangeWithRetry(lease_->transport(), url_, headers, stop_);
  } catch (const CancelledException&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
  // Another version of the file must not be spliced in: the validator, when the server names
  // one, is the first response's (a server may ignore If-Range).
  const std::string again = RangeValidator(next->Header("ETag"), next->Header("Last-Modified"));
  if (!again.empty() && again != validator)
    return false;
  if (next->Status() == 200) {
    // A server that ignores Range sends the whole file again: taken only when it names the
    // same validator, and what was delivered already is skipped.
    if (again.empty() || (next->ContentLength() != UINT64_MAX && total != UINT64_MAX &&
                          next->ContentLength() != total)) {
      return false;
    }
    exchange_ = std::move(next);
    skip_ = from;
    return true;
  }
  if (next->Status() != 206)
    return false;
  if (!AnswersExactly(ParseContentRange(next->Header("Content-Range")), next->ContentLength(), from,
                      last, total)) {
    return false;
  }
  exchange_ = std::move(next);
  skip_ = 0;
  return true;
}

HttpClient::HttpClient(const HttpSettings& settings)
    : allowPlainHttp(settings.allowPlainHttp),
      resumeTransfers(settings.resumeTransfers),
      timeouts_(settings.timeouts),
      transportSettings_(std::make_unique<HttpTransportSettings>(
          HttpTransportSettings{.userAgent = "QLMRDownloader/1.0",
                                .extraCaFile = settings.extraCaFile,
                                .connect = timeouts_.connect,
                                .stall = timeouts_.stall,
                                .platformProxyDiscovery = timeouts_.platformProxyDiscovery})),
      limiter_(settings.maxBytesPerSecond != 0
                   ? std::make_unique<RateLimiter>(settings.maxBytesPerSecond)
                   : nullptr) {
  // The first transport now, so that a service that cannot be set up fails the start.
  idle_.push_back(MakeHttpTransport(*transportSettings_));
}

HttpClient::~HttpClient() = default;

std::unique_ptr<TransportLease> HttpClient::Lease() {
  std::unique_ptr<HttpTransport> transport;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (!idle_.empty()) {
      transport = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // Made outside the lock, so setting up a transport does not hold up other threads that lease or
  // return one.
  if (transport == nullptr)
    transport = MakeHttpTransport(*transportSettings_);
  return std::make_unique<TransportLease>(*this, std::move(transport));
}

std::unique_ptr<HttpExchange> HttpClient::Exchange(HttpTransport& transport,
                                                   std::u16string_view url,
                                                   const std::vector<std::string>& headers,
                                                   const AbortSignal& abort) {
  UrlParts parts = SplitUrl(url, allowPlainHttp);
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<HttpExchange> exchange = transport.Open(parts, headers, abort);
    const uint32_t status = exchange->Status();
    if (status >= 300 && status <= 399 && redirects < kMaxRedirects &&
        !exchange->Location().empty()) {
      try {
        UrlParts next =
            SplitUrl(ResolveUrl(parts, Utf8ToWide(exchange->Location())), allowPlainHttp);
        if (!(parts.secure && !next.secure)) {
          parts = std::move(next);
          continue;
        }
      } catch (const DlException&) {
        // A target we may not or cannot follow: the 3xx itself is the final response.
      }
    }
    if (status < 200 || status > 299)
      ThrowError(ErrorCode::kStatusNotSuccess);
    return exchange;
  }
}

std::unique_ptr<HttpExchange> HttpClient::ExchangeWithRetry(HttpTransport& transport,
                                                            std::u16string_view url,
                                                            const std::vector<std::string>& headers,
                                                            std::stop_token stop) {
  const AbortSignal abort(abortRequested, stop);
  for (int failures = 0;;) {
    if (abort.Raised())
      ThrowCancelled();
    try {
      return Exchange(transport, url, headers, abort);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      if (++failures >= kHttpAttempts)
        throw;  // the last attempt's own text
    }
    // Reached after failures 1 to 3 only; the fourth rethrows above, so the default settings wait
    // at most three times 2000 ms.
    timeouts_.pause(timeouts_.retryPause, abort);
  }
}

std::unique_ptr<HttpResponse> HttpClient::Respond(std::u16string_view url, std::stop_token stop,
                                                  std::unique_ptr<TransportLease> lease,
                                                  std::unique_ptr<HttpExchange> exchange) {
  // Taken before the exchange is moved into the response. Only the owning pointer moves, so the
  // reference stays valid for reading the head below.
  HttpExchange& head = *exchange;
  std::unique_ptr<HttpResponse> response(new HttpResponse(
      *this, std::u16string(url), std::move(stop), std::move(lease), std::move(exchange)));
  response->statusCode = head.Status();
  response->contentLength = head.ContentLength();
  if (response->statusCode == 206)
    response->contentRange = ParseContentRange(head.Header("Content-Range"));
  if (response->statusCode == 200 || response->statusCode == 206)
    response->validator = RangeValidator(head.Header("ETag"), head.Header("Last-Modified"));
  return response;
}

std::unique_ptr<HttpResponse> HttpClient::OpenOnce(std::u16string_view url, std::stop_token stop) {
  std::unique_ptr<TransportLease> lease = Lease();
  // The signal gets a copy of stop because the response needs the token again. If this throws, the
  // lease hands the transport back.
  std::unique_ptr<HttpExchange> exchange =
      Exchange(lease->transport(), url, {}, AbortSignal(abortRequested, stop));
  return Respond(url, std::move(stop), std::move(lease), std::move(exchange));
}

std::unique_ptr<HttpResponse> HttpClient::OpenWithRetry(std::u16string_view url,
                                                        std::stop_token stop) {
  std::unique_ptr<TransportLease> lease = Lease();
  std::unique_ptr<HttpExchange> exchange = ExchangeWithRetry(lease->transport(), url, {}, stop);
  return Respond(url, std::move(stop), std::move(lease), std::move(exchange));
}

std::unique_ptr<HttpResponse> HttpClient::OpenRangeWithRetry(std::u16string_view url,
                                                             uint64_t first, uint64_t last,
                                                             const std::string& validator,
                                                             std::stop_token stop) {
  std::vector<std::string> headers{"Range: " + RangeHeaderValue(first, last)};
  if (!validator.empty())
    headers.push_back("If-Range: " + validator);
  std::unique_ptr<TransportLease> lease = Lease();
  std::unique_ptr<HttpExchange> exchange =
      ExchangeWithRetry(lease->transport(), url, headers, stop);
  return Respond(url, std::move(stop), std::move(lease), std::move(exchange));
}

std::unique_ptr<HttpResponse> HttpClient::OpenRangeOnce(std::u16string_view url, uint64_t first,
                                                        uint64_t last, std::stop_token stop) {
  std::unique_ptr<TransportLease> lease = Lease();
  std::unique_ptr<HttpExchange> exchange =
      Exchange(lease->transport(), url, {"Range: " + RangeHeaderValue(first, last)},
               AbortSignal(abortRequested, stop));
  return Respond(url, std::move(stop), std::move(lease), std::move(exchange));
}

std::string HttpClient::FetchToMemory(std::u16string_view url, uint64_t limit) {
  const std::unique_ptr<HttpResponse> response = OpenWithRetry(url);
  std::string body;
  std::vector<uint8_t> scratch(65536);
  for (;;) {
    const uint64_t got = response->Read(scratch.data(), scratch.size());
    if (got == 0)
      break;
    if (body.size() + got > limit)
      ThrowError(ErrorCode::kBodyTooLarge);
    body.append(reinterpret_cast<const char*>(scratch.data()), got);
  }
  return body;
}

}  // namespace qlmrdl

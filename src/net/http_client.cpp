#include "net/http_client.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_transport.h"

namespace qlmrdl {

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

HttpResponse::HttpResponse(const AbortSignal& abort, std::unique_ptr<HttpExchange> exchange)
    : abort_(abort), exchange_(std::move(exchange)) {}

HttpResponse::~HttpResponse() = default;

uint64_t HttpResponse::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  if (abort_.Raised())
    ThrowCancelled();
  return exchange_->Read(buffer, std::min(capacity, kMaxHttpRead));
}

HttpClient::HttpClient(bool allowPlainHttp, std::string extraCaFile, HttpTimeouts timeouts)
    : allowPlainHttp(allowPlainHttp), timeouts_(std::move(timeouts)) {
  transport_ = MakeHttpTransport(HttpTransportSettings{.userAgent = "QLMRDownloader/1.0",
                                                       .extraCaFile = std::move(extraCaFile),
                                                       .connect = timeouts_.connect,
                                                       .stall = timeouts_.stall});
}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpResponse> HttpClient::OpenOnce(std::u16string_view url, std::stop_token stop) {
  const AbortSignal abort(abortRequested, std::move(stop));
  UrlParts parts = SplitUrl(url, allowPlainHttp);
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<HttpExchange> exchange = transport_->Open(parts, abort);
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
      ThrowError("code 310");
    std::unique_ptr<HttpResponse> response(new HttpResponse(abort, std::move(exchange)));
    response->statusCode = status;
    response->contentLength = response->exchange_->ContentLength();
    return response;
  }
}

std::unique_ptr<HttpResponse> HttpClient::OpenWithRetry(std::u16string_view url,
                                                        std::stop_token stop) {
  const AbortSignal abort(abortRequested, stop);
  for (int failures = 0;;) {
    if (abort.Raised())
      ThrowCancelled();
    try {
      return OpenOnce(url, stop);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      if (++failures >= kHttpAttempts)
        throw;  // the last attempt's own text
    }
    timeouts_.pause(timeouts_.retryPause, abort);
  }
}

std::string HttpClient::FetchToMemory(std::u16string_view url) {
  const std::unique_ptr<HttpResponse> response = OpenWithRetry(url);
  std::string body;
  std::vector<uint8_t> scratch(65536);
  for (;;) {
    const uint64_t got = response->Read(scratch.data(), scratch.size());
    if (got == 0)
      break;
    if (body.size() + got > kMaxInMemoryBody)
      ThrowError("code 312");
    body.append(reinterpret_cast<const char*>(scratch.data()), got);
  }
  return body;
}

}  // namespace qlmrdl

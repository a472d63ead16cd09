// The platform's HTTP service, reduced to what HttpClient needs: one GET at a time, its
// response head, and its body pulled into the caller's buffer. Redirects, retries, status and
// size rules stay in HttpClient; a backend only moves bytes. A transport and its exchanges are
// used by one thread at a time; HttpClient keeps one transport per concurrent request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/abort_signal.h"
#include "net/url.h"

namespace qlmrdl {

struct HttpTransportSettings {
  std::string userAgent;
  std::string extraCaFile;  // trusted besides the system's store when not empty
  std::chrono::milliseconds connect{30000};
  std::chrono::seconds stall{60};
  bool platformProxyDiscovery = true;  // see HttpTimeouts
};

// One sent GET whose response head has arrived. Redirects are not followed.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  virtual uint32_t Status() const = 0;
  virtual uint64_t ContentLength() const = 0;  // all ones when none was announced
  // The response's own Location header as sent (possibly relative), empty when there is none.
  virtual const std::string& Location() const = 0;
  // The value of the response header `name` (ETag, Content-Range...), empty when it is absent.
  virtual std::string Header(const std::string& name) const = 0;

  // Up to `capacity` body bytes, returning as soon as some are there; 0 only at the end.
  // "code 311" on a failed read, CancelledException once the abort signal is raised.
  virtual uint64_t Read(uint8_t* buffer, uint64_t capacity) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends the GET, with `headers` ("Name: value" lines) besides the backend's own, and waits
  // for the final (non-1xx) response head, at most the stall time after the request went out.
  // Codes 305 to 309, "code 310" for a proxy that asked for a sign-in it did not get, or
  // CancelledException once `abort` is raised, here or during any later read.
  virtual std::unique_ptr<HttpExchange> Open(const UrlParts& url,
                                             const std::vector<std::string>& headers,
                                             const AbortSignal& abort) = 0;
};

// The backend of this platform. "code 301" when it cannot be set up.
std::unique_ptr<HttpTransport> MakeHttpTransport(const HttpTransportSettings& settings);

}  // namespace qlmrdl

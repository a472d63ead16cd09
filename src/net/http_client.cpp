#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/text.h"

namespace qlmrdl {

namespace {

// How long one wait on the network may last before abortRequested is looked at again.
constexpr int kPollSliceMs = 100;

bool GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

// Adds the extra CA to whatever store libcurl set up, so it widens trust without replacing the
// system's certificate store.
CURLcode AddExtraCa(CURL*, void* sslContext, void* caFile) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (X509_STORE_load_file(store, static_cast<const char*>(caFile)) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

[[noreturn]] void ThrowForOpenFailure(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      ThrowError("code 302");
    case CURLE_SEND_ERROR:
      ThrowError("code 307");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      ThrowError("code 309");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      ThrowError("code 308");
    case CURLE_OPERATION_TIMEDOUT:
      // Before the connection stands this is the connect time-out, after it a silent server.
      ThrowError("code 308");
    default:
      // Name resolution, proxy, connect and TLS (certificate) failures.
      ThrowError("code 305");
  }
}

}  // namespace

// One libcurl transfer, driven through the client's multi handle, so that the worker pulls the body
// at its own pace: while the caller's buffer is full the transfer is paused and nothing is
// buffered.
struct HttpResponse::Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool added = false;

  bool headersDone = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool paused = false;

  // Where the write callback puts body bytes during a Read.
  uint8_t* target = nullptr;
  uint64_t room = 0;
  uint64_t got = 0;
  // Bytes of one delivery that did not fit the caller's buffer (at most one libcurl chunk).
  std::vector<uint8_t> leftover;
  size_t leftoverAt = 0;

  ~Transfer() {
    if (added)
      curl_multi_remove_handle(multi, easy);
    if (easy != nullptr)
      curl_easy_cleanup(easy);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200)
        t->headersDone = true;  // 1xx are interim responses
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (n == 0)
      return 0;
    if (t->target == nullptr || t->got == t->room) {
      t->paused = true;  // libcurl keeps this delivery and hands it over again on resume
      return CURL_WRITEFUNC_PAUSE;
    }
    const size_t fits = static_cast<size_t>(std::min<uint64_t>(n, t->room - t->got));
    std::memcpy(t->target + t->got, data, fits);
    t->got += fits;
    if (fits < n) {
      t->leftover.assign(data + fits, data + n);
      t->leftoverAt = 0;
    }
    return n;
  }

  // Runs libcurl until `ready` holds or the transfer ends, waiting in short slices so that an
  // abort request is seen within about kPollSliceMs.
  template <typename Ready>
  void Drive(const std::atomic<bool>& abortRequested, Ready ready) {
    for (;;) {
      if (abortRequested.load())
        ThrowCancelled();
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_RECV_ERROR;
      }
      int queued = 0;
      // Messages may belong to another open response of the same client: each goes to its own.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE)
          continue;
        Transfer* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&owner));
        if (owner != nullptr) {
          owner->done = true;
          owner->result = msg->data.result;
        }
      }
      if (ready() || done)
        return;
      curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
    }
  }
};

HttpResponse::HttpResponse(HttpClient& client)
    : client_(client), transfer_(std::make_unique<Transfer>()) {}

HttpResponse::~HttpResponse() = default;

uint64_t HttpResponse::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  if (client_.abortRequested.load())
    ThrowCancelled();
  const uint64_t count = std::min(capacity, kMaxHttpRead);
  Transfer& t = *transfer_;

  if (t.leftoverAt < t.leftover.size()) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(count, t.leftover.size() - t.leftoverAt));
    std::memcpy(buffer, t.leftover.data() + t.leftoverAt, n);
    t.leftoverAt += n;
    if (t.leftoverAt == t.leftover.size())
      t.leftover.clear(), t.leftoverAt = 0;
    return n;
  }

  t.target = buffer;
  t.room = count;
  t.got = 0;
  struct ClearTarget {
    Transfer& t;
    ~ClearTarget() { t.target = nullptr; }
  } clear{t};

  if (t.paused && !t.done) {
    t.paused = false;
    // Resuming may deliver the held bytes right here, into the target set above.
    if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) {
      t.done = true;
      t.result = CURLE_RECV_ERROR;
    }
  }
  if (t.got == 0 && !t.done)
    t.Drive(client_.abortRequested, [&t] { return t.got > 0; });
  if (t.got > 0)
    return t.got;
  if (t.result != CURLE_OK) {
    if (client_.abortRequested.load())
      ThrowCancelled();
    ThrowError("code 311");
  }
  return 0;
}

HttpClient::HttpClient(bool allowPlainHttp, std::string extraCaFile, HttpTimeouts timeouts)
    : allowPlainHttp(allowPlainHttp), extraCaFile_(std::move(extraCaFile)), timeouts_(timeouts) {
  if (!GlobalInit())
    ThrowError("code 301");
  // One multi handle for the client's whole life: libcurl keeps the parsed certificate store
  // (and idle connections) there, so that each part does not parse the system's CA bundle again.
  multi_ = curl_multi_init();
  if (multi_ == nullptr)
    ThrowError("code 301");
}

HttpClient::~HttpClient() {
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::unique_ptr<HttpResponse> HttpClient::OpenOnce(std::u16string_view url) {
  UrlParts parts = SplitUrl(url, allowPlainHttp);

  // Redirects are followed here rather than by libcurl, so that an https page that points to
  // http ends with its own 3xx status instead of being followed.
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<HttpResponse> response(new HttpResponse(*this));
    HttpResponse::Transfer& t = *response->transfer_;
    t.easy = curl_easy_init();
    t.multi = static_cast<CURLM*>(multi_);
    if (t.easy == nullptr)
      ThrowError("code 306");

    const std::string target = JoinUrl(parts);
    CURL* e = t.easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, target.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_USERAGENT, "QLMRDownloader/1.0") == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(timeouts_.connect.count())) == CURLE_OK;
    // No byte for `stall` seconds ends the transfer; paused transfers are exempt.
    ok &= curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts_.stall.count())) ==
          CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK;
    ok &=
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::OnHeader) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::OnBody) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PRIVATE, &t) == CURLE_OK;
    if (!extraCaFile_.empty()) {
      ok &= curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa) == CURLE_OK;
      ok &= curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, extraCaFile_.c_str()) == CURLE_OK;
    }
    if (!ok)
      ThrowError("code 306");
    if (curl_multi_add_handle(t.multi, e) != CURLM_OK)
      ThrowError("code 307");
    t.added = true;

    t.Drive(abortRequested, [&t] { return t.headersDone; });
    if (!t.headersDone) {
      if (abortRequested.load())
        ThrowCancelled();
      ThrowForOpenFailure(t.result);
    }

    long status = 0;
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0) {
      ThrowError("code 309");
    }
    if (status >= 300 && status <= 399 && redirects < kMaxRedirects) {
      const char* location = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        try {
          UrlParts next = SplitUrl(Utf8ToWide(location), allowPlainHttp);
          if (!(parts.secure && !next.secure)) {
            parts = std::move(next);
            continue;
          }
        } catch (const DlException&) {
          // A target we may not or cannot follow: the 3xx itself is the final response.
        }
      }
    }
    if (status < 200 || status > 299)
      ThrowError("code 310");

    response->statusCode = static_cast<uint32_t>(status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      response->contentLength = static_cast<uint64_t>(length);
    }
    return response;
  }
}

std::unique_ptr<HttpResponse> HttpClient::OpenWithRetry(std::u16string_view url) {
  for (int failures = 0;;) {
    if (abortRequested.load())
      ThrowCancelled();
    try {
      return OpenOnce(url);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      if (++failures >= kHttpAttempts)
        throw;  // the last attempt's own text
    }
    const auto until = std::chrono::steady_clock::now() + timeouts_.retryPause;
    while (std::chrono::steady_clock::now() < until) {
      if (abortRequested.load())
        ThrowCancelled();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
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

// HttpTransport over libcurl (with OpenSSL for the extra CA).
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "net/http_transport.h"

namespace qlmrdl {

namespace {

// How long one wait on the network may last before the abort signal is looked at again.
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

// `connected`: the connection (and its TLS session) stood and the request could go out.
[[noreturn]] void ThrowForOpenFailure(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      ThrowError(ErrorCode::kUrlNotSplit);
    case CURLE_SEND_ERROR:
      ThrowError(ErrorCode::kSendFailed);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      ThrowError(ErrorCode::kStatusUnreadable);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      ThrowError(ErrorCode::kNoResponse);
    case CURLE_OPERATION_TIMEDOUT:
      // Before the connection stands this is the connect time-out, after it a silent server.
      ThrowError(connected ? ErrorCode::kNoResponse : ErrorCode::kConnectFailed);
    default:
      // Name resolution, proxy, connect and TLS (certificate) failures.
      ThrowError(ErrorCode::kConnectFailed);
  }
}

bool StartsWithIgnoringCase(const char* data, size_t size, std::string_view prefix) {
  if (size < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    if (c != prefix[i])
      return false;
  }
  return true;
}

std::string TrimmedHeaderValue(const char* data, size_t size, size_t nameLength) {
  size_t begin = nameLength;
  size_t end = size;
  while (begin < end && (data[begin] == ' ' || data[begin] == '\t'))
    ++begin;
  while (end > begin && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' ' ||
                         data[end - 1] == '\t')) {
    --end;
  }
  return std::string(data + begin, end - begin);
}

// One libcurl transfer, driven through the transport's multi handle, so that the worker pulls
// the body at its own pace: while the caller's buffer is full the transfer is paused and
// nothing is buffered.
class CurlExchange final : public HttpExchange {
 public:
  CurlExchange(CURLM* multi, const AbortSignal& abort) : multi_(multi), abort_(abort) {}

  ~CurlExchange() override {
    if (added_)
      curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr)
      curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }

  void Start(const std::string& url, const std::vector<std::string>& headers,
             const HttpTransportSettings& settings);

  uint32_t Status() const override { return status_; }
  uint64_t ContentLength() const override { return contentLength_; }
  const std::string& Location() const override { return location_; }
  std::string Header(const std::string& name) const override {
    curl_header* header = nullptr;
    // The last request of the handle: the final response, after any 1xx.
    if (curl_easy_header(easy_, name.c_str(), 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
      return {};
    return header->value;
  }
  uint64_t Read(uint8_t* buffer, uint64_t capacity) override;

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  void Perform();
  template <typename Ready>
  void Drive(Ready ready);
  uint64_t Delivered(uint64_t n);

  CURLM* multi_;
  const AbortSignal abort_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;

  bool headersDone_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;
  uint32_t status_ = 0;
  uint64_t contentLength_ = UINT64_MAX;
  uint64_t delivered_ = 0;  // body bytes handed to the caller
  std::string location_;

  // Where the write callback puts body bytes during a Read.
  uint8_t* target_ = nullptr;
  uint64_t room_ = 0;
  uint64_t got_ = 0;
  // Bytes of one delivery that did not fit the caller's buffer (at most one libcurl chunk).
  std::vector<uint8_t> leftover_;
  size_t leftoverAt_ = 0;
};

void CurlExchange::Start(const std::string& url, const std::vector<std::string>& headers,
                         const HttpTransportSettings& settings) {
  easy_ = curl_easy_init();
  if (easy_ == nullptr)
    ThrowError(ErrorCode::kRequestNotCreated);
  CURL* e = easy_;
  for (const std::string& line : headers) {
    curl_slist* longer = curl_slist_append(headers_, line.c_str());
    if (longer == nullptr)
      ThrowError(ErrorCode::kRequestNotCreated);
    headers_ = longer;
  }
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  if (headers_ != nullptr)
    ok &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_USERAGENT, settings.userAgent.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
  // HttpClient follows redirects itself, so that its policy is the same on every platform.
  ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings.connect.count())) == CURLE_OK;
  // No byte for `stall` seconds ends the transfer; paused transfers are exempt.
  ok &= curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall.count())) ==
        CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeader) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBody) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
  ok &= curl_easy_setopt(e, CURLOPT_PRIVATE, this) == CURLE_OK;
  if (!settings.extraCaFile.empty()) {
    ok &= curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, settings.extraCaFile.c_str()) == CURLE_OK;
  }
  if (!ok)
    ThrowError(ErrorCode::kRequestNotCreated);
  if (curl_multi_add_handle(multi_, e) != CURLM_OK)
    ThrowError(ErrorCode::kSendFailed);
  added_ = true;

  Drive([this] { return headersDone_; });
  if (!headersDone_) {
    if (abort_.Raised())
      ThrowCancelled();
    // A proxy that would not open the tunnel answered with a status of its own: a sign-in it
    // asked for (407) and libcurl could not give is the common one. Over plain HTTP its answer
    // is the response itself, whose status HttpClient refuses with the same code.
    long tunnelStatus = 0;
    if (curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus) == CURLE_OK &&
        tunnelStatus >= 300) {
      ThrowError(ErrorCode::kStatusNotSuccess);
    }
    curl_off_t pretransfer = 0;
    const bool connected =
        curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
        pretransfer > 0;
    ThrowForOpenFailure(result_, connected);
  }
  long status = 0;
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
    ThrowError(ErrorCode::kStatusUnreadable);
  status_ = static_cast<uint32_t>(status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    contentLength_ = static_cast<uint64_t>(length);
  }
}

size_t CurlExchange::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* x = static_cast<CurlExchange*>(self);
  const size_t n = size * count;
  if (StartsWithIgnoringCase(data, n, "http/")) {
    x->location_.clear();  // a new response head, after a 1xx
  } else if (StartsWithIgnoringCase(data, n, "location:")) {
    x->location_ = TrimmedHeaderValue(data, n, 9);
  } else if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(x->easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200)
      x->headersDone_ = true;  // 1xx are interim responses
  }
  return n;
}

size_t CurlExchange::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* x = static_cast<CurlExchange*>(self);
  const size_t n = size * count;
  if (n == 0)
    return 0;
  if (x->target_ == nullptr || x->got_ == x->room_) {
    x->paused_ = true;  // libcurl keeps this delivery and hands it over again on resume
    return CURL_WRITEFUNC_PAUSE;
  }
  const size_t fits = static_cast<size_t>(std::min<uint64_t>(n, x->room_ - x->got_));
  std::memcpy(x->target_ + x->got_, data, fits);
  x->got_ += fits;
  if (fits < n) {
    x->leftover_.assign(data + fits, data + n);
    x->leftoverAt_ = 0;
  }
  return n;
}

// One round of libcurl's work without waiting; each finished transfer is told to its exchange.
void CurlExchange::Perform() {
  int running = 0;
  if (curl_multi_perform(multi_, &running) != CURLM_OK) {
    done_ = true;
    result_ = CURLE_RECV_ERROR;
  }
  int queued = 0;
  // Messages may belong to another open exchange of the same transport: each goes to its own.
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE)
      continue;
    CurlExchange* owner = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&owner));
    if (owner != nullptr) {
      owner->done_ = true;
      owner->result_ = msg->data.result;
    }
  }
}

// Runs libcurl until `ready` holds or the transfer ends, waiting in short slices so that an
// abort request is seen within about kPollSliceMs.
template <typename Ready>
void CurlExchange::Drive(Ready ready) {
  for (;;) {
    if (abort_.Raised())
      ThrowCancelled();
    Perform();
    if (ready() || done_)
      return;
    curl_multi_poll(multi_, nullptr, 0, kPollSliceMs, nullptr);
  }
}

// Callers stop reading at the announced length, so the transfer is finished here: libcurl only
// keeps a connection for the next request once its transfer has ended, and a transfer paused on
// its last bytes ends only in a later round. Without this, every part opened a new connection.
uint64_t CurlExchange::Delivered(uint64_t n) {
  delivered_ += n;
  if (!done_ && contentLength_ != UINT64_MAX && delivered_ >= contentLength_ &&
      leftoverAt_ >= leftover_.size()) {
    Perform();
  }
  return n;
}

uint64_t CurlExchange::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  if (abort_.Raised())
    ThrowCancelled();

  if (leftoverAt_ < leftover_.size()) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(capacity, leftover_.size() - leftoverAt_));
    std::memcpy(buffer, leftover_.data() + leftoverAt_, n);
    leftoverAt_ += n;
    if (leftoverAt_ == leftover_.size()) {
      leftover_.clear();
      leftoverAt_ = 0;
    }
    return Delivered(n);
  }

  target_ = buffer;
  room_ = capacity;
  got_ = 0;
  struct ClearTarget {
    uint8_t*& target;
    ~ClearTarget() { target = nullptr; }
  } clear{target_};

  if (paused_ && !done_) {
    paused_ = false;
    // Resuming may deliver the held bytes right here, into the target set above.
    if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) {
      done_ = true;
      result_ = CURLE_RECV_ERROR;
    }
  }
  if (got_ == 0 && !done_)
    Drive([this] { return got_ > 0; });
  if (got_ > 0) {
    target_ = nullptr;  // whatever comes next is held, not written into this buffer
    return Delivered(got_);
  }
  if (result_ != CURLE_OK) {
    if (abort_.Raised())
      ThrowCancelled();
    ThrowError(ErrorCode::kBodyReadFailed);
  }
  return 0;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const HttpTransportSettings& settings) : settings_(settings) {
    if (!GlobalInit())
      ThrowError(ErrorCode::kHttpSessionFailed);
    // One multi handle for the transport's whole life: libcurl keeps the parsed certificate
    // store (and idle connections) there, so that each part does not parse the CA bundle again.
    multi_ = curl_multi_init();
    if (multi_ == nullptr)
      ThrowError(ErrorCode::kHttpSessionFailed);
  }
  ~CurlTransport() override { curl_multi_cleanup(multi_); }

  std::unique_ptr<HttpExchange> Open(const UrlParts& url, const std::vector<std::string>& headers,
                                     const AbortSignal& abort) override {
    auto exchange = std::make_unique<CurlExchange>(multi_, abort);
    exchange->Start(JoinUrl(url), headers, settings_);
    return exchange;
  }

 private:
  const HttpTransportSettings settings_;
  CURLM* multi_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(const HttpTransportSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

}  // namespace qlmrdl

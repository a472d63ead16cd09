// HttpTransport over WinHTTP in its asynchronous mode. A synchronous WinHTTP call that waits on
// the network cannot look at the abort signal, so every call here is started asynchronously and
// waited for in slices of kPollSliceMs; once the signal is raised the request handle is closed,
// which makes WinHTTP drop the operation. Body bytes are read straight into the caller's buffer,
// but only as many as WinHTTP says it holds already: such a read never waits on the network, and
// Read does not return before it has finished, so WinHTTP never writes to memory the caller may
// have let go. What the callbacks report lives in the request's state until the handle's last
// callback.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_proxy_winhttp.h"
#include "net/http_transport.h"

namespace qlmrdl {

namespace {

constexpr int kPollSliceMs = 100;
constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();
constexpr size_t kMaxReadPiece = 1024 * 1024;

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The extra CA of test and demo builds: a chain engine whose only trusted root is that CA.
class ExtraTrust {
 public:
  explicit ExtraTrust(const std::string& caFile) {
    std::string pem;
    if (!ReadFile(caFile, pem))
      return;
    DWORD derSize = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &derSize, nullptr, nullptr)) {
      return;
    }
    std::vector<BYTE> der(derSize);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &derSize, nullptr, nullptr)) {
      return;
    }
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store_ == nullptr ||
        !CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), derSize,
                                          CERT_STORE_ADD_ALWAYS, &ca_)) {
      return;
    }
    // The Windows 7 form of the structure (it ends with hExclusiveTrustedPeople): later systems
    // take it as it is, and Wine refuses any size beyond dwExclusiveFlags.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = store_;
    if (!CertCreateCertificateChainEngine(&config, &engine_))
      engine_ = nullptr;
  }
  ~ExtraTrust() {
    if (ca_ != nullptr)
      CertFreeCertificateContext(ca_);
    if (engine_ != nullptr)
      CertFreeCertificateChainEngine(engine_);
    if (store_ != nullptr)
      CertCloseStore(store_, 0);
  }
  ExtraTrust(const ExtraTrust&) = delete;
  ExtraTrust& operator=(const ExtraTrust&) = delete;

  bool usable() const { return engine_ != nullptr && ca_ != nullptr; }

  // The server's certificate is good for `host` through the system's roots or the extra CA.
  bool Accepts(HINTERNET request, const std::u16string& host) const {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
        cert == nullptr) {
      return false;
    }
    const bool ok = ChainHolds(nullptr, cert, host, nullptr) ||
                    (usable() && ChainHolds(engine_, cert, host, ca_));
    CertFreeCertificateContext(cert);
    return ok;
  }

 private:
  static bool ReadFile(const std::string& name, std::string& contents) {
    const std::u16string wide = Utf8ToWide(name);
    HANDLE file = CreateFileW(AsWide(wide), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
      contents.append(buffer, got);
      if (contents.size() > (1u << 20)) {
        ok = false;
        break;
      }
    }
    CloseHandle(file);
    return ok;
  }

  // Builds the chain in `engine` (null: the system's) and checks it. Without `root` the chain
  // must be trusted as the system sees it. With `root`, the chain must end in exactly that
  // certificate with every signature and date valid; only the root's trust and the revocation
  // status (a test CA publishes none) may be unknown, since systems without exclusive roots
  // (Wine) do not trust it. Either way the SSL policy matches the host name.
  bool ChainHolds(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, const std::u16string& host,
                  PCCERT_CONTEXT root) const {
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // The extra CA is offered as a possible issuer too, so that the chain reaches it everywhere.
    HCERTSTORE extra = nullptr;
    if (root != nullptr) {
      extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
      if (extra == nullptr || !CertAddStoreToCollection(extra, cert->hCertStore, 0, 0) ||
          !CertAddStoreToCollection(extra, store_, 0, 0)) {
        if (extra != nullptr)
          CertCloseStore(extra, 0);
        return false;
      }
    }
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const bool built =
        CertGetCertificateChain(engine, cert, nullptr, root != nullptr ? extra : cert->hCertStore,
                                &para, 0, nullptr, &chain) != FALSE;
    if (extra != nullptr)
      CertCloseStore(extra, 0);
    if (!built)
      return false;
    bool ok = chain->cChain >= 1 && chain->rgpChain[0]->cElement >= 1;
    DWORD allowed = 0;
    if (ok && root != nullptr) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
      ok = top->cbCertEncoded == root->cbCertEncoded &&
           std::memcmp(top->pbCertEncoded, root->pbCertEncoded, root->cbCertEncoded) == 0;
      allowed = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                CERT_TRUST_IS_OFFLINE_REVOCATION;
    }
    ok = ok && (chain->TrustStatus.dwErrorStatus & ~allowed) == 0;
    if (ok) {
      std::u16string name = host;
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = reinterpret_cast<wchar_t*>(name.data());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      // The root was checked above when it is the extra CA.
      policy.dwFlags = root != nullptr ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
           status.dwError == 0;
    }
    CertFreeCertificateChain(chain);
    return ok;
  }

  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT ca_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

// What one request shares with WinHTTP's callback threads.
struct RequestState {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // an asynchronous call has been made and not yet completed
  DWORD error = ERROR_SUCCESS;
  DWORD count = 0;      // bytes available, or bytes read
  bool closed = false;  // the handle's last callback came: nothing of it is pending any more
};

// WinHTTP's callback: runs on WinHTTP's threads, or on the caller's inside a WinHTTP call.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD infoLength) {
  auto* holder = reinterpret_cast<std::shared_ptr<RequestState>*>(context);
  if (holder == nullptr)
    return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    {
      std::lock_guard<std::mutex> lock((*holder)->mutex);
      (*holder)->closed = true;
    }
    (*holder)->changed.notify_all();
    delete holder;  // the last callback for this handle
    return;
  }
  RequestState& state = **holder;
  DWORD error = ERROR_SUCCESS, count = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      count = infoLength >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      count = infoLength;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (error == ERROR_SUCCESS)
        error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pending = false;
    state.error = error;
    state.count = count;
  }
  state.changed.notify_all();
}

class WinHttpExchange final : public HttpExchange {
 public:
  WinHttpExchange(const AbortSignal& abort, std::shared_ptr<RequestState> state,
                  std::shared_ptr<const ExtraTrust> trust)
      : abort_(abort), state_(std::move(state)), trust_(std::move(trust)) {}

  ~WinHttpExchange() override {
    CloseRequest();
    if (connection_ != nullptr)
      WinHttpCloseHandle(connection_);
  }

  void Open(HINTERNET session, WinHttpProxy& proxy, const UrlParts& url,
            const std::vector<std::string>& headers, const HttpTransportSettings& settings);

  uint32_t Status() const override { return status_; }
  uint64_t ContentLength() const override { return contentLength_; }
  const std::string& Location() const override { return location_; }
  std::string Header(const std::string& name) const override {
    std::u16string value;
    if (request_ == nullptr || !QueryText(WINHTTP_QUERY_CUSTOM, value, Utf8ToWide(name)))
      return {};
    return WideToUtf8(value);
  }
  uint64_t Read(uint8_t* buffer, uint64_t capacity) override;

 private:
  // Starts one asynchronous call (`start` returns its BOOL) and waits for its completion;
  // the WinHTTP error, or ERROR_SUCCESS. CancelledException once the abort signal is raised.
  // A call still pending after `limit` is dropped: ERROR_WINHTTP_TIMEOUT.
  template <typename Start>
  DWORD Call(Start start, std::chrono::milliseconds limit = kNoLimit) {
    const DWORD error = Begin(start);
    return error != ERROR_SUCCESS ? error : Finish(limit);
  }
  // Begin starts the call: an error when WinHTTP refused it at once. Finish waits for it.
  template <typename Start>
  DWORD Begin(Start start);
  DWORD Finish(std::chrono::milliseconds limit = kNoLimit);
  bool Pending() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pending;
  }
  // Starts the query of what WinHTTP holds; with `wait`, waits for its answer too.
  DWORD QueryAvailable(bool wait);
  // Reads `count` bytes that WinHTTP holds already into `buffer`: ERROR_SUCCESS with `got`.
  DWORD ReadHeld(uint8_t* buffer, DWORD count, DWORD& got);
  void CloseRequest() {
    if (request_ != nullptr) {
      WinHttpCloseHandle(request_);
      request_ = nullptr;
    }
  }
  bool QueryText(DWORD what, std::u16string& text, const std::u16string& name = {}) const;
  // Sends the request and waits for the response head; its status in status_.
  void SendAndReceive(const std::u16string& extraHeaders, DWORD_PTR context,
                      const HttpTransportSettings& settings);
  // After a 407: the logged-on user's own sign-in (Negotiate or NTLM) for the proxy, where it
  // offers one; false when it offers only schemes that need a password.
  bool OfferIntegratedSignIn();

  const AbortSignal abort_;
  std::shared_ptr<RequestState> state_;
  // The extra CA of test builds, when the request is https; null otherwise.
  std::shared_ptr<const ExtraTrust> trust_;
  std::u16string host_;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  bool ended_ = false;
  bool queried_ = false;  // a query for the next Read has been started
  bool failed_ = false;   // the body broke off after the bytes the last Read returned
  uint32_t status_ = 0;
  uint64_t contentLength_ = UINT64_MAX;
  std::string location_;
};

template <typename Start>
DWORD WinHttpExchange::Begin(Start start) {
  if (abort_.Raised()) {
    CloseRequest();
    ThrowCancelled();
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending = true;
  }
  if (!start()) {
    const DWORD error = GetLastError();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending = false;
    return error != ERROR_SUCCESS ? error : ERROR_WINHTTP_INTERNAL_ERROR;
  }
  return ERROR_SUCCESS;
}

DWORD WinHttpExchange::Finish(std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(state_->mutex);
  while (!state_->changed.wait_for(lock, std::chrono::milliseconds(kPollSliceMs),
                                   [this] { return !state_->pending; })) {
    const bool late = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start) >= limit;
    if (abort_.Raised() || late) {
      lock.unlock();
      CloseRequest();  // WinHTTP drops the call; its late callbacks only touch the state
      if (!late)
        ThrowCancelled();
      return ERROR_WINHTTP_TIMEOUT;
    }
  }
  return state_->error;
}

void WinHttpExchange::Open(HINTERNET session, WinHttpProxy& proxy, const UrlParts& url,
                           const std::vector<std::string>& headers,
                           const HttpTransportSettings& settings) {
  std::u16string extraHeaders;
  for (const std::string& line : headers)
    extraHeaders += Utf8ToWide(line) + u"\r\n";
  host_ = url.host;
  if (host_.size() >= 2 && host_.front() == u'[' && host_.back() == u']')
    host_ = host_.substr(1, host_.size() - 2);
  connection_ = WinHttpConnect(session, AsWide(host_), url.port, 0);
  if (connection_ == nullptr)
    ThrowError(ErrorCode::kConnectFailed);
  request_ = WinHttpOpenRequest(connection_, L"GET", AsWide(url.path), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
  if (request_ == nullptr)
    ThrowError(ErrorCode::kRequestNotCreated);
  // HttpClient follows redirects itself, so that its policy is the same on every platform.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  // Where WinHTTP bounds the wait for the response head itself; SendAndReceive does too.
  DWORD headLimit = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(settings.stall).count());
  WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headLimit, sizeof headLimit);
  if (url.secure && !settings.extraCaFile.empty()) {
    if (trust_ == nullptr || !trust_->usable())
      ThrowError(ErrorCode::kConnectFailed);  // an extra CA that cannot be read trusts nothing
    // WinHTTP still checks the name and the dates; whose CA it is, SendAndReceive decides.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      ThrowError(ErrorCode::kRequestNotCreated);
  } else {
    trust_ = nullptr;
  }
  proxy.ChooseFor(request_, Utf8ToWide(JoinUrl(url)));

  // The callback's reference to the state; OnStatus deletes it with the handle's last call.
  auto* holder = new std::shared_ptr<RequestState>(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(
          request_, &OnStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    delete holder;
    CloseRequest();
    ThrowError(ErrorCode::kRequestNotCreated);
  }

  SendAndReceive(extraHeaders, context, settings);
  if (status_ == HTTP_STATUS_PROXY_AUTH_REQ && OfferIntegratedSignIn()) {
    // Whatever becomes of the sign-in, the user is told that the proxy refused: a 407 once
    // more, or a failure of the attempt itself, is the same refusal.
    try {
      SendAndReceive(extraHeaders, context, settings);
    } catch (const DlException&) {
      ThrowError(ErrorCode::kStatusNotSuccess);
    }
    if (status_ == HTTP_STATUS_PROXY_AUTH_REQ)
      ThrowError(ErrorCode::kStatusNotSuccess);
  }

  // As text, so that lengths of 4 GiB and more are taken whole.
  std::u16string length;
  if (QueryText(WINHTTP_QUERY_CONTENT_LENGTH, length) && !length.empty() && length.size() <= 19 &&
      std::all_of(length.begin(), length.end(),
                  [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    contentLength_ = 0;
    for (char16_t c : length)
      contentLength_ = contentLength_ * 10 + static_cast<uint64_t>(c - u'0');
  }
  std::u16string location;
  if (QueryText(WINHTTP_QUERY_LOCATION, location))
    location_ = WideToUtf8(location);
}

void WinHttpExchange::SendAndReceive(const std::u16string& extraHeaders, DWORD_PTR context,
                                     const HttpTransportSettings& settings) {
  // Name, connection, TLS handshake and request within WinHTTP's own time-outs for each, summed:
  // Wine's WinHTTP waits for a silent TLS handshake without end.
  const auto sendLimit =
      3 * settings.connect + std::chrono::duration_cast<std::chrono::milliseconds>(settings.stall);
  const DWORD sent = Call(
      [&] {
        return WinHttpSendRequest(
            request_, extraHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : AsWide(extraHeaders),
            extraHeaders.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
            context);
      },
      sendLimit);
  if (sent != ERROR_SUCCESS) {
    switch (sent) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      case ERROR_WINHTTP_CANNOT_CONNECT:
      case ERROR_WINHTTP_TIMEOUT:
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      case ERROR_WINHTTP_CONNECTION_ERROR:
        ThrowError(ErrorCode::kConnectFailed);  // name, connection or TLS: nothing was sent
      default:
        ThrowError(ErrorCode::kSendFailed);
    }
  }
  // Unknown CAs were let through for the extra CA's sake. The send has completed, so the handle
  // is open and holds the server's certificate; the response of a server we do not trust is
  // never read.
  if (trust_ != nullptr && !trust_->Accepts(request_, host_))
    ThrowError(ErrorCode::kConnectFailed);

  // A server that took the request and stays silent is given up after the stall time, as a
  // server silent in the body is.
  const DWORD received =
      Call([&] { return WinHttpReceiveResponse(request_, nullptr); },
           std::chrono::duration_cast<std::chrono::milliseconds>(settings.stall));
  if (received != ERROR_SUCCESS)
    ThrowError(received == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ? ErrorCode::kStatusUnreadable
                                                                 : ErrorCode::kNoResponse);

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0) {
    ThrowError(ErrorCode::kStatusUnreadable);
  }
  status_ = status;
}

bool WinHttpExchange::OfferIntegratedSignIn() {
  DWORD schemes = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(request_, &schemes, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return false;
  }
  DWORD scheme = 0;
  if (schemes & WINHTTP_AUTH_SCHEME_NEGOTIATE)
    scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
  else if (schemes & WINHTTP_AUTH_SCHEME_NTLM)
    scheme = WINHTTP_AUTH_SCHEME_NTLM;
  else
    return false;  // Basic and Digest need a password, which the program never asks for
  // No name and no password: the credentials of the user who is logged on, for the proxy only.
  return WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                               nullptr) != FALSE;
}

// `name` is the header's name for WINHTTP_QUERY_CUSTOM, unused otherwise.
bool WinHttpExchange::QueryText(DWORD what, std::u16string& text,
                                const std::u16string& name) const {
  const wchar_t* byName = name.empty() ? WINHTTP_HEADER_NAME_BY_INDEX : AsWide(name);
  DWORD bytes = 0;
  WinHttpQueryHeaders(request_, what, byName, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
    return false;
  text.assign(bytes / sizeof(char16_t) + 1, u'\0');
  if (!WinHttpQueryHeaders(request_, what, byName, text.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  text.resize(bytes / sizeof(char16_t));
  return true;
}

DWORD WinHttpExchange::QueryAvailable(bool wait) {
  const DWORD error = Begin([&] { return WinHttpQueryDataAvailable(request_, nullptr); });
  return error != ERROR_SUCCESS || !wait ? error : Finish();
}

DWORD WinHttpExchange::ReadHeld(uint8_t* buffer, DWORD count, DWORD& got) {
  if (const DWORD error = Begin([&] { return WinHttpReadData(request_, buffer, count, nullptr); });
      error != ERROR_SUCCESS) {
    return error;
  }
  // The bytes are there, so this wait is short. Even when the abort comes first, the read must
  // have finished before `buffer` is handed back.
  std::unique_lock<std::mutex> lock(state_->mutex);
  while (!state_->changed.wait_for(lock, std::chrono::milliseconds(kPollSliceMs),
                                   [this] { return !state_->pending || state_->closed; })) {
    if (abort_.Raised() && request_ != nullptr) {
      lock.unlock();
      CloseRequest();
      lock.lock();
    }
  }
  if (state_->pending || abort_.Raised()) {
    lock.unlock();
    CloseRequest();
    ThrowCancelled();
  }
  got = state_->count;
  return state_->error;
}

// Each call waits, at most, for one piece to arrive; whatever else WinHTTP holds by then is
// taken along, up to `capacity`. Then the query for the next call is started: when WinHTTP
// answers it at once (it holds more), the loop goes on; otherwise it runs while the caller works
// on what it got, and the next call takes its answer.
uint64_t WinHttpExchange::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0 || ended_)
    return 0;
  if (abort_.Raised())
    ThrowCancelled();
  auto fail = [this]() -> uint64_t {
    if (abort_.Raised())
      ThrowCancelled();
    ThrowError(ErrorCode::kBodyReadFailed);
  };
  if (failed_)
    return fail();
  DWORD error = queried_ ? Finish() : QueryAvailable(true);
  queried_ = false;
  uint64_t total = 0;
  while (true) {
    if (error != ERROR_SUCCESS) {
      failed_ = total > 0;  // what came before the break is still handed over
      return total > 0 ? total : fail();
    }
    const DWORD available = state_->count;
    if (available == 0) {
      ended_ = true;
      return total;
    }
    const DWORD want = static_cast<DWORD>(
        std::min<uint64_t>({capacity - total, available, static_cast<uint64_t>(kMaxReadPiece)}));
    DWORD got = 0;
    if (ReadHeld(buffer + total, want, got) != ERROR_SUCCESS || got == 0 || got > want)
      return fail();  // the server announced bytes that did not come
    total += got;
    if (total == capacity)
      return total;
    error = QueryAvailable(false);
    if (error == ERROR_SUCCESS && Pending()) {
      queried_ = true;
      return total;
    }
    if (error == ERROR_SUCCESS)
      error = state_->error;
  }
}

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(const HttpTransportSettings& settings)
      : settings_(settings), proxy_(settings.platformProxyDiscovery) {
    session_ = proxy_.OpenSession(Utf8ToWide(settings.userAgent));
    if (session_ == nullptr)
      ThrowError(ErrorCode::kHttpSessionFailed);
    const int connect = static_cast<int>(settings.connect.count());
    const int receive = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.stall).count());
    WinHttpSetTimeouts(session_, connect, connect, connect, receive);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // Windows 7 offers only TLS 1.0 unless asked; TLS 1.3 where the system knows it.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    if (!settings.extraCaFile.empty())
      trust_ = std::make_shared<ExtraTrust>(settings.extraCaFile);
  }
  ~WinHttpTransport() override { WinHttpCloseHandle(session_); }

  std::unique_ptr<HttpExchange> Open(const UrlParts& url, const std::vector<std::string>& headers,
                                     const AbortSignal& abort) override {
    auto exchange =
        std::make_unique<WinHttpExchange>(abort, std::make_shared<RequestState>(), trust_);
    exchange->Open(session_, proxy_, url, headers, settings_);
    return exchange;
  }

 private:
  const HttpTransportSettings settings_;
  WinHttpProxy proxy_;
  HINTERNET session_ = nullptr;
  std::shared_ptr<const ExtraTrust> trust_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(const HttpTransportSettings& settings) {
  return std::make_unique<WinHttpTransport>(settings);
}

}  // namespace qlmrdl

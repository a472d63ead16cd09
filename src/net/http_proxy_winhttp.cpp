#include "net/http_proxy_winhttp.h"

namespace qlmrdl {

namespace {

const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The strings WinHTTP hands over with GlobalAlloc, freed when this goes.
struct GlobalText {
  ~GlobalText() {
    for (LPWSTR text : texts) {
      if (text != nullptr)
        GlobalFree(text);
    }
  }
  LPWSTR texts[3] = {};
};

}  // namespace

WinHttpProxy::~WinHttpProxy() {
  if (discovery_ != nullptr)
    WinHttpCloseHandle(discovery_);
}

HINTERNET WinHttpProxy::OpenSession(const std::u16string& userAgent) {
  const wchar_t* agent = AsWide(userAgent);
  WINHTTP_PROXY_INFO machine{};
  if (WinHttpGetDefaultProxyConfiguration(&machine)) {
    const GlobalText owned{{machine.lpszProxy, machine.lpszProxyBypass}};
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && machine.lpszProxy != nullptr) {
      return WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
  }
  if (platformDiscovery_) {
    // Systems before Windows 8.1 refuse the access type (ERROR_INVALID_PARAMETER).
    if (HINTERNET session =
            WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)) {
      return session;
    }
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    return WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  const GlobalText owned{{user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}};
  autoDetect_ = user.fAutoDetect != FALSE;
  if (user.lpszAutoConfigUrl != nullptr)
    scriptUrl_.assign(reinterpret_cast<const char16_t*>(user.lpszAutoConfigUrl));
  if (user.lpszProxy != nullptr && user.lpszProxy[0] != L'\0') {
    return WinHttpOpen(
        agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
        user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC);
  }
  return WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

void WinHttpProxy::ChooseFor(HINTERNET request, const std::u16string& url) {
  if ((!autoDetect_ && scriptUrl_.empty()) || discoveryFailed_)
    return;
  if (discovery_ == nullptr) {
    discovery_ = WinHttpOpen(L"QLMRDownloader/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (discovery_ == nullptr)
      return;
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect_) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!scriptUrl_.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = AsWide(scriptUrl_);
  }
  WINHTTP_PROXY_INFO chosen{};
  BOOL found = WinHttpGetProxyForUrl(discovery_, AsWide(url), &options, &chosen);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // A script server that asks for a sign-in gets the user's own, as browsers give it.
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(discovery_, AsWide(url), &options, &chosen);
  }
  if (!found) {
    discoveryFailed_ = true;
    return;
  }
  const GlobalText owned{{chosen.lpszProxy, chosen.lpszProxyBypass}};
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &chosen, sizeof chosen);
}

}  // namespace qlmrdl

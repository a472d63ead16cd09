// Which proxy a WinHTTP request takes, as the user's Windows is set: the machine-wide WinHTTP
// proxy (netsh winhttp) where one is set; otherwise WinHTTP's own discovery of the user's
// settings where the system offers it (Windows 8.1 and later); otherwise, as on Windows 7, the
// user's settings read here: the proxy named in them for the session, and for each request
// the one that automatic detection (WPAD) or the configuration script (PAC) gives, with the
// named proxy or the direct route when discovery finds none.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <string>

namespace qlmrdl {

class WinHttpProxy {
 public:
  explicit WinHttpProxy(bool platformDiscovery) : platformDiscovery_(platformDiscovery) {}
  ~WinHttpProxy();
  WinHttpProxy(const WinHttpProxy&) = delete;
  WinHttpProxy& operator=(const WinHttpProxy&) = delete;

  // The asynchronous session, opened with the route above; null when WinHttpOpen failed.
  HINTERNET OpenSession(const std::u16string& userAgent);
  // Sets on `request` the proxy that detection or the script gives `url`, when the session
  // left that to each request; otherwise, and when discovery fails, the request keeps the
  // session's route.
  void ChooseFor(HINTERNET request, const std::u16string& url);

 private:
  const bool platformDiscovery_;
  bool autoDetect_ = false;
  std::u16string scriptUrl_;
  // Detection that found nothing once is not asked again: a network without WPAD can take
  // seconds to say so, for every part.
  bool discoveryFailed_ = false;
  HINTERNET discovery_ = nullptr;  // a synchronous session for WinHttpGetProxyForUrl
};

}  // namespace qlmrdl

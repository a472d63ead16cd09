// One table of misbehaving servers and proxies, run against this build's transport: libcurl on
// Linux, WinHTTP on Windows (under Wine). The servers are tests/support/scripted_server.py,
// which runs this program and says where it listens; both builds meet the same ones.
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_client.h"
#include "support/errors.h"
#include "support/proxy_setting.h"

namespace qlmrdl {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;
using testing::ProxySetting;
using Clock = std::chrono::steady_clock;

// Where scripted_server.py listens, from QLMRDL_SCRIPTED_SERVER ("plain=P tls=P ... ca=FILE").
struct Servers {
  std::string plain, tls, signin, relay, caFile;
};

const Servers& Scripted() {
  static const Servers servers = [] {
    Servers found;
    const char* text = std::getenv("QLMRDL_SCRIPTED_SERVER");
    std::istringstream words(text != nullptr ? text : "");
    for (std::string word; words >> word;) {
      const std::string key = word.substr(0, word.find('=')), value = word.substr(key.size() + 1);
      if (key == "ca") {
        found.caFile = value;  // Wine opens a Linux path as it is
      } else {
        (key == "plain"    ? found.plain
         : key == "tls"    ? found.tls
         : key == "signin" ? found.signin
                           : found.relay) = value;
      }
    }
    return found;
  }();
  return servers;
}

class TransferCases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Scripted().caFile.empty())
        << "run through tests/support/scripted_server.py, which sets QLMRDL_SCRIPTED_SERVER";
  }

  // Short waits, so that each case takes about a second: no byte for 2 s ends a read, and so
  // does a rate below 20 bytes over 1 s of waiting (curl's own rule of a byte a second over the
  // stall time stays, and lets the trickle below through).
  static HttpTimeouts Short() {
    HttpTimeouts t;
    t.retryPause = 50ms;
    t.connect = 5000ms;
    t.stall = 2s;
    t.lowSpeed = {.bytes = 20, .window = 1000ms};
    return t;
  }
  static HttpSettings Settings() {
    return {.allowPlainHttp = true, .extraCaFile = Scripted().caFile, .timeouts = Short()};
  }

  // Over TLS the host is localhost, which the certificate names: Wine's WinHTTP matches no
  // IP address against it.
  static std::u16string Url(bool tls, const std::string& script, std::string host = "") {
    if (host.empty())
      host = tls ? "localhost" : "127.0.0.1";
    return Utf8ToWide((tls ? "https://" : "http://") + host + ":" +
                      (tls ? Scripted().tls : Scripted().plain) + "/s?" + script);
  }

  // What the proxies took since the start of the program, one line each.
  static std::vector<std::string> ProxyLog() {
    HttpClient client(Settings());
    std::istringstream text(
        client.FetchToMemory(Utf8ToWide("http://127.0.0.1:" + Scripted().plain + "/log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    return lines;
  }
};

std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + (i >> 11)) & 0xFF);
  return s;
}

std::string ReadAll(HttpResponse& response) {
  std::string out;
  std::vector<uint8_t> buffer(65536);
  while (uint64_t got = response.Read(buffer.data(), buffer.size()))
    out.append(reinterpret_cast<char*>(buffer.data()), got);
  return out;
}

// Each case opens once (no retries) and reads the body to its end. `code` is the text it must
// fail with, where it says; empty: the whole body must come. `within` bounds the case's time:
// the waits it meets and a little, never the seconds a server would keep it.
TEST_F(TransferCases, EachServerEndsTheWayBothBuildsReportIt) {
  struct Case {
    const char* name;
    bool tls;
    std::string script;
    std::string code;
    std::chrono::milliseconds within;
  } cases[] = {
      {"whole", false, "len=300000", "", 5s},
      {"whole over TLS", true, "len=300000", "", 5s},
      {"cut short", false, "len=100000&send=5000", "code 311", 5s},
      {"cut short over TLS without close_notify", true, "len=100000&send=5000&end=abrupt",
       "code 311", 5s},
      {"cut short over TLS with close_notify", true, "len=100000&send=5000", "code 311", 5s},
      // The stall time (2 s) and a little. In the body libcurl judges a stall by its rate over
      // the last five seconds, so it needs a few seconds more there (7.4 to 8.0 s measured).
      {"silent after the request", false, "head=silent", "code 308", 4s},
      {"silent in the body", true, "len=100000&send=1000&end=hold", "code 311", 12s},
      // A byte every 200 ms: within the stall time each, 5 bytes a second in all.
      {"trickling", false, "len=100000&trickle=200", "code 311", 5s},
      {"trickling after a fast start", true, "len=200000&send=100000&trickle=200", "code 311", 5s},
  };
  HttpClient client(Settings());
  for (const Case& c : cases) {
    const auto start = Clock::now();
    std::string body;
    const std::string error = ErrorOf([&] {
      const std::unique_ptr<HttpResponse> response = client.OpenOnce(Url(c.tls, c.script));
      body = ReadAll(*response);
    });
    const auto took = Clock::now() - start;
    std::printf("%s: \"%s\" after %lld ms\n", c.name, error.c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(error, c.code) << c.name;
    if (c.code.empty()) {
      EXPECT_TRUE(body == Pattern(300000)) << c.name << ": " << body.size() << " bytes";
    }
    EXPECT_LT(took, c.within) << c.name;
  }
}

TEST_F(TransferCases, FetchToMemoryNeverHandsBackACutBody) {
  HttpClient client(Settings());
  EXPECT_EQ(ErrorOf([&] { client.FetchToMemory(Url(true, "len=100000&send=5000&end=abrupt")); }),
            "code 311");
  EXPECT_TRUE(client.FetchToMemory(Url(true, "len=5000")) == Pattern(5000));
}

// With resumption on, a body cut short is first asked again from its next byte; only a file
// that cannot be resumed (no validator here) fails, with the same code as without resumption.
TEST_F(TransferCases, ResumptionAsksAgainBeforeACutBodyFails) {
  HttpSettings settings = Settings();
  settings.resumeTransfers = true;
  HttpClient client(settings);
  for (const bool tls : {false, true}) {
    const std::unique_ptr<HttpResponse> resumed =
        client.OpenOnce(Url(tls, "len=100000&send=5000&end=abrupt&etag=v1"));
    EXPECT_TRUE(ReadAll(*resumed) == Pattern(100000)) << tls;
    EXPECT_EQ(resumed->resumptions, 1) << tls;
    const std::unique_ptr<HttpResponse> lost =
        client.OpenOnce(Url(tls, "len=100000&send=5000&end=abrupt"));
    EXPECT_EQ(ErrorOf([&] { ReadAll(*lost); }), "code 311") << tls;
    EXPECT_EQ(lost->resumptions, 0) << tls;
  }
}

TEST_F(TransferCases, CancelDuringAStalledReadIsSeenQuickly) {
  HttpClient client(Settings());
  const std::unique_ptr<HttpResponse> response =
      client.OpenOnce(Url(true, "len=1000000&send=1000&end=hold"));
  std::vector<uint8_t> buffer(1000);
  uint64_t got = 0;
  while (got < 1000)
    got += response->Read(buffer.data(), 1000 - got);
  auto cancel = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    client.abortRequested = true;
    return Clock::now();
  });
  EXPECT_THROW(response->Read(buffer.data(), buffer.size()), CancelledException);
  EXPECT_LT(Clock::now() - cancel.get(), 250ms);
}

// A proxy that asks for a sign-in the program cannot give: one code on both builds, for plain
// HTTP (the proxy's 407 is the response) and for HTTPS (its 407 refuses the tunnel). The made-up
// host can only be reached through the proxy.
TEST_F(TransferCases, AProxyThatAsksForASignInIsARefusal) {
  const ProxySetting proxy(ProxySetting::Scope::Machine, "127.0.0.1:" + Scripted().signin,
                           {"127.0.0.1", "localhost"});
  HttpClient client(Settings());
  EXPECT_EQ(ErrorOf([&] { client.OpenOnce(Url(false, "len=10", "proxied.invalid")); }), "code 310");
  const std::string tunnelRefused =
      ErrorOf([&] { client.OpenOnce(Url(true, "len=10", "proxied.invalid")); });
#ifdef _WIN32
  // Windows reports the 407 that refused the tunnel as the response; Wine 8's WinHTTP goes on
  // with the TLS handshake on the closed tunnel instead and fails it, so the failure to
  // connect is all a program can see there.
  EXPECT_EQ(tunnelRefused, "code 305");
#else
  EXPECT_EQ(tunnelRefused, "code 310");
#endif
  int plain = 0, tunnel = 0;
  for (const std::string& line : ProxyLog()) {
    plain +=
        line.rfind("signin GET http://proxied.invalid:" + Scripted().plain + "/s?len=10", 0) == 0;
    tunnel += line.rfind("signin CONNECT proxied.invalid:" + Scripted().tls, 0) == 0;
  }
#ifdef _WIN32
  // Once as it came, once more with the user's own sign-in offered (under Wine, which has no
  // NTLM without Samba's ntlm_auth, the second carries no Proxy-Authorization either).
  EXPECT_GE(plain, 2);
#else
  EXPECT_EQ(plain, 1);
#endif
  EXPECT_GE(tunnel, 1);
  for (const std::string& line : ProxyLog())
    std::printf("proxy took: %s\n", line.c_str());
}

// The proxy the user set (on Windows the way Windows 7 reads it; later systems leave that to
// WinHTTP), for plain HTTP and through a tunnel. Here localhost goes through it too, since the
// certificate names it; under Wine nothing else reads this setting.
TEST_F(TransferCases, TheUsersProxyCarriesTheRequests) {
  const ProxySetting proxy(ProxySetting::Scope::User, "127.0.0.1:" + Scripted().relay,
                           {"127.0.0.1"});
  HttpSettings settings = Settings();
  settings.timeouts.platformProxyDiscovery = false;
  HttpClient client(settings);
  EXPECT_TRUE(client.FetchToMemory(Url(false, "len=7000", "proxied.invalid")) == Pattern(7000));
  EXPECT_TRUE(client.FetchToMemory(Url(true, "len=7000")) == Pattern(7000));
  int plain = 0, tunnel = 0;
  for (const std::string& line : ProxyLog()) {
    plain +=
        line == "relay GET http://proxied.invalid:" + Scripted().plain + "/s?len=7000 HTTP/1.1";
    tunnel += line.rfind("relay CONNECT localhost:" + Scripted().tls, 0) == 0;
  }
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(tunnel, 1);
}

}  // namespace
}  // namespace qlmrdl

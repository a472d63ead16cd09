#include "net/http_client.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "support/errors.h"
#include "support/http_fixture.h"
#include "support/test_server.h"

namespace qlmrdl {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;
using testing::Reply;
using testing::SharedPki;
using testing::TestServer;

HttpTimeouts Fast() {
  HttpTimeouts t;
  t.retryPause = 50ms;
  return t;
}

std::u16string W(const std::string& s) {
  return Utf8ToWide(s);
}

std::string ReadAll(HttpResponse& response, size_t piece = 1 << 20) {
  std::string out;
  std::vector<uint8_t> buffer(piece);
  while (uint64_t got = response.Read(buffer.data(), buffer.size())) {
    out.append(reinterpret_cast<char*>(buffer.data()), got);
  }
  return out;
}

std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(testing::PatternByte(i));
  return s;
}

class HttpClientTest : public ::testing::Test {
 protected:
  TestServer server{&SharedPki()};
  HttpClient client{false, SharedPki().caFile, Fast()};
};

TEST_F(HttpClientTest, StreamsBodiesWithAndWithoutLength) {
  server.Route("/fixed", Reply{.body = "hello world"});
  server.Route("/chunked", Reply{.generatedSize = 300000, .chunked = true});
  auto fixed = client.OpenWithRetry(W(server.Url("/fixed")));
  EXPECT_EQ(fixed->statusCode, 200u);
  EXPECT_EQ(fixed->contentLength, 11u);
  EXPECT_EQ(ReadAll(*fixed), "hello world");
  EXPECT_EQ(fixed->Read(nullptr, 0), 0u);

  auto chunked = client.OpenWithRetry(W(server.Url("/chunked")));
  EXPECT_EQ(chunked->contentLength, UINT64_MAX);
  EXPECT_EQ(ReadAll(*chunked, 7), Pattern(300000));  // tiny reads exercise pausing
  EXPECT_EQ(server.UserAgents().at(0), "QLMRDownloader/1.0");
}

TEST_F(HttpClientTest, ReadReturnsAtMostFourMebibytes) {
  server.Route("/big", Reply{.generatedSize = 10 << 20});
  auto response = client.OpenWithRetry(W(server.Url("/big")));
  std::vector<uint8_t> buffer(10 << 20);
  uint64_t total = 0;
  while (uint64_t got = response->Read(buffer.data(), buffer.size())) {
    EXPECT_LE(got, kMaxHttpRead);
    EXPECT_EQ(buffer[0], testing::PatternByte(total));
    total += got;
  }
  EXPECT_EQ(total, 10u << 20);
}

TEST_F(HttpClientTest, FetchToMemoryTakesSixteenMebibytesAndNotOneByteMore) {
  server.Route("/16m", Reply{.generatedSize = kMaxInMemoryBody});
  server.Route("/16m1", Reply{.generatedSize = kMaxInMemoryBody + 1});
  EXPECT_EQ(client.FetchToMemory(W(server.Url("/16m"))), Pattern(kMaxInMemoryBody));
  EXPECT_EQ(ErrorOf([&] { client.FetchToMemory(W(server.Url("/16m1"))); }), "code 312");
}

TEST_F(HttpClientTest, TlsCutWithoutCloseNotify) {
  // A complete body with an announced length needs no clean close; a cut inside it is a failed
  // read. A close-delimited body just ends, as over plain HTTP: its length cannot be known here,
  // and the part stream's length and digest checks are what refuse a cut part.
  server.Route("/complete", Reply{.generatedSize = 70000, .abruptClose = true});
  server.Route("/cut-length", Reply{.generatedSize = 70000, .cutAfter = 5000, .abruptClose = true});
  server.Route(
      "/cut-close",
      Reply{.generatedSize = 70000, .sendLength = false, .cutAfter = 5000, .abruptClose = true});
  auto complete = client.OpenWithRetry(W(server.Url("/complete")));
  EXPECT_EQ(ReadAll(*complete), Pattern(70000));
  auto withLength = client.OpenWithRetry(W(server.Url("/cut-length")));
  EXPECT_EQ(ErrorOf([&] { ReadAll(*withLength); }), "code 311");
  auto closeDelimited = client.OpenWithRetry(W(server.Url("/cut-close")));
  EXPECT_EQ(ReadAll(*closeDelimited), Pattern(5000));
}

TEST_F(HttpClientTest, ShortBodies) {
  // Announced length not reached: a failed read. No length: the body simply ends.
  server.Route("/cut-length", Reply{.generatedSize = 100000, .cutAfter = 5000});
  server.Route("/cut-close", Reply{.generatedSize = 100000, .sendLength = false, .cutAfter = 5000});
  server.Route("/wrong-length", Reply{.body = "abc", .announcedLength = 10});
  auto withLength = client.OpenWithRetry(W(server.Url("/cut-length")));
  EXPECT_EQ(ErrorOf([&] { ReadAll(*withLength); }), "code 311");
  auto closeDelimited = client.OpenWithRetry(W(server.Url("/cut-close")));
  EXPECT_EQ(closeDelimited->contentLength, UINT64_MAX);
  EXPECT_EQ(ReadAll(*closeDelimited), Pattern(5000));
  auto wrong = client.OpenWithRetry(W(server.Url("/wrong-length")));
  EXPECT_EQ(wrong->contentLength, 10u);
  EXPECT_EQ(ErrorOf([&] { ReadAll(*wrong); }), "code 311");
}

TEST_F(HttpClientTest, RefusedUrlsAndStatusesAfterFourAttempts) {
  server.Route("/gone", Reply{.status = 404});
  server.Route("/broken", Reply{.status = 500});
  struct Case {
    std::string url;
    const char* code;
  } cases[] = {
      {server.Url("/gone"), "code 310"},
      {server.Url("/broken"), "code 310"},
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/plain", "code 304"},
      {"ftp://127.0.0.1/x", "code 303"},
      {"no scheme", "code 302"},
      {"https://:443/x", "code 302"},
      {"https://127.0.0.1:99999/x", "code 302"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { client.OpenWithRetry(W(c.url)); }), c.code) << c.url;
  }
  EXPECT_EQ(server.RequestCount("/gone"), 4);
  EXPECT_EQ(server.RequestCount("/broken"), 4);
}

TEST_F(HttpClientTest, ShippedClientRetriesFourTimesWithTwoSecondPauses) {
  std::vector<std::chrono::milliseconds> pauses;
  HttpTimeouts shipped;
  shipped.pause = [&pauses](std::chrono::milliseconds pause, const AbortSignal&) {
    pauses.push_back(pause);
  };
  HttpClient client(false, SharedPki().caFile, shipped);
  server.Route("/gone", Reply{.status = 404});
  EXPECT_EQ(ErrorOf([&] { client.OpenWithRetry(W(server.Url("/gone"))); }), "code 310");
  EXPECT_EQ(server.RequestCount("/gone"), 4);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 2000ms}));
}

TEST(PauseUnlessAborted, WaitsTheWholePauseOrEndsAtTheAbort) {
  std::atomic<bool> abort{false};
  const auto start = std::chrono::steady_clock::now();
  PauseUnlessAborted(120ms, abort);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
  abort = true;
  EXPECT_THROW(PauseUnlessAborted(10s, abort), CancelledException);
}

TEST_F(HttpClientTest, TransientFailureThenSuccess) {
  int calls = 0;
  server.Route("/flaky", [&calls](const std::string&) {
    return ++calls < 3 ? Reply{.status = 503} : Reply{.body = "ok"};
  });
  EXPECT_EQ(client.FetchToMemory(W(server.Url("/flaky"))), "ok");
  EXPECT_EQ(server.RequestCount("/flaky"), 3);
}

TEST_F(HttpClientTest, RedirectsStayOnHttps) {
  TestServer plain(nullptr);
  plain.Route("/target", Reply{.body = "plain"});
  server.Route("/target", Reply{.body = "secure"});
  // A body on the redirect keeps the transfer open after its head, as real servers send one.
  server.Route("/to-https", Reply{.status = 302,
                                  .body = "<html>moved</html>",
                                  .headers = {"Location: " + server.Url("/target")}});
  server.Route("/relative", Reply{.status = 301, .headers = {"Location: /target"}});
  server.Route("/to-http", Reply{.status = 302, .headers = {"Location: " + plain.Url("/target")}});
  server.Route("/loop", Reply{.status = 302, .headers = {"Location: /loop"}});

  EXPECT_EQ(client.FetchToMemory(W(server.Url("/to-https"))), "secure");
  EXPECT_EQ(client.FetchToMemory(W(server.Url("/relative"))), "secure");
  HttpClient plainAllowed(true, SharedPki().caFile, Fast());
  EXPECT_EQ(ErrorOf([&] { plainAllowed.OpenWithRetry(W(server.Url("/to-http"))); }), "code 310");
  EXPECT_EQ(plain.RequestCount("/target"), 0);
  EXPECT_EQ(ErrorOf([&] { client.OpenOnce(W(server.Url("/loop"))); }), "code 310");
  EXPECT_EQ(server.RequestCount("/loop"), kMaxRedirects + 1);
  // Plain HTTP itself works once it is allowed.
  EXPECT_EQ(plainAllowed.FetchToMemory(W(plain.Url("/target"))), "plain");
}

TEST_F(HttpClientTest, PathAndQueryReachTheServerVerbatim) {
  const std::string sent = "/a%20b/./c/../d%2F?x=%41&y=a+b";
  server.Route(sent, Reply{.body = "found"});
  EXPECT_EQ(client.FetchToMemory(W(server.Url(sent + "#frag"))), "found");
  EXPECT_EQ(server.Targets().back(), "/a%20b/./c/../d%2F?x=%41&y=a+b");
}

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
  HttpClient systemStoreOnly(false, "", Fast());
  server.Route("/x", Reply{.body = "x"});
  EXPECT_EQ(ErrorOf([&] { systemStoreOnly.OpenWithRetry(W(server.Url("/x"))); }), "code 305");
  EXPECT_EQ(server.RequestCount("/x"), 0);  // refused before a request was sent
}

TEST_F(HttpClientTest, CancelDuringAStalledReadIsSeenQuickly) {
  server.Route("/stall", Reply{.generatedSize = 1 << 20, .stallAfter = 1000});
  auto response = client.OpenWithRetry(W(server.Url("/stall")));
  std::vector<uint8_t> buffer(1 << 20);
  EXPECT_EQ(response->Read(buffer.data(), 1000), 1000u);
  auto cancel = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    client.abortRequested = true;
    return std::chrono::steady_clock::now();
  });
  EXPECT_THROW(response->Read(buffer.data(), buffer.size()), CancelledException);
  const auto seen = std::chrono::steady_clock::now() - cancel.get();
  EXPECT_LT(seen, 250ms);
  EXPECT_THROW(client.OpenWithRetry(W(server.Url("/stall"))), CancelledException);
}

TEST_F(HttpClientTest, CancelDuringRetryPauseEndsBeforeTheNextAttempt) {
  HttpTimeouts slow = Fast();
  slow.retryPause = 5000ms;
  HttpClient patient(false, SharedPki().caFile, slow);
  server.Route("/gone", Reply{.status = 404});
  // The cancel comes once the first attempt was answered, however long its handshake took (an
  // emulated 32-bit client needs most of a second), and then the pause must not run out.
  auto cancel = std::async(std::launch::async, [&] {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (server.RequestCount("/gone") == 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    patient.abortRequested = true;
    return std::chrono::steady_clock::now();
  });
  EXPECT_THROW(patient.OpenWithRetry(W(server.Url("/gone"))), CancelledException);
  EXPECT_LT(std::chrono::steady_clock::now() - cancel.get(), 1000ms);
  EXPECT_EQ(server.RequestCount("/gone"), 1);
}

TEST_F(HttpClientTest, StalledServerTimesOut) {
  HttpTimeouts shortStall = Fast();
  shortStall.stall = 2s;
  HttpClient impatient(false, SharedPki().caFile, shortStall);
  server.Route("/stall", Reply{.generatedSize = 1 << 20, .stallAfter = 1000});
  auto response = impatient.OpenWithRetry(W(server.Url("/stall")));
  // libcurl averages the speed over the last five seconds before it starts counting the stall,
  // so the failure comes about five seconds after the limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { ReadAll(*response); }), "code 311");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}

}  // namespace
}  // namespace qlmrdl

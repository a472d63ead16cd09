#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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

// Four attempts have three pauses between them, so a failing URL costs 150 ms here instead of the
// shipped 6 seconds. The other time-outs keep their defaults.
HttpTimeouts Fast() {
  HttpTimeouts t;
  t.retryPause = 50ms;
  return t;
}

std::u16string W(const std::string& s) {
  return Utf8ToWide(s);
}

// A return of 0 from Read ends the loop, so a clean end of body is the only way to get a result; a
// failed read leaves through the exception and drops what was gathered. A small piece forces many
// Read calls on one response.
std::string ReadAll(HttpResponse& response, size_t piece = 1 << 20) {
  std::string out;
  std::vector<uint8_t> buffer(piece);
  while (uint64_t got = response.Read(buffer.data(), buffer.size())) {
    out.append(reinterpret_cast<char*>(buffer.data()), got);
  }
  return out;
}

// The same byte sequence that the server produces for generatedSize, so a lost, repeated or
// shifted byte shows up as a difference.
std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(testing::PatternByte(i));
  return s;
}

class HttpClientTest : public ::testing::Test {
 protected:
  TestServer server{&SharedPki()};
  HttpClient client{{.extraCaFile = SharedPki().caFile, .timeouts = Fast()}};
};

TEST_F(HttpClientTest, StreamsBodiesWithAndWithoutLength) {
  server.Route("/fixed", Reply{.body = "hello world"});
  server.Route("/chunked", Reply{.generatedSize = 300000, .chunked = true});
  auto fixed = client.OpenWithRetry(W(server.Url("/fixed")));
  EXPECT_EQ(fixed->statusCode, 200u);
  EXPECT_EQ(fixed->contentLength, 11u);
  EXPECT_EQ(ReadAll(*fixed), "hello world");
  // Asking for no bytes is allowed with a null buffer and returns 0, which looks the same as the
  // end of the body.
  EXPECT_EQ(fixed->Read(nullptr, 0), 0u);

  auto chunked = client.OpenWithRetry(W(server.Url("/chunked")));
  // A chunked body announces no length, and UINT64_MAX stands for unknown.
  EXPECT_EQ(chunked->contentLength, UINT64_MAX);
  EXPECT_EQ(ReadAll(*chunked, 7), Pattern(300000));  // tiny reads exercise pausing
  EXPECT_EQ(server.UserAgents().at(0), "QLMRDownloader/1.0");
}

TEST_F(HttpClientTest, ReadReturnsAtMostFourMebibytes) {
  server.Route("/big", Reply{.generatedSize = 10 << 20});
  auto response = client.OpenWithRetry(W(server.Url("/big")));
  // The buffer is larger than kMaxHttpRead, so the limit on one read comes from the client and not
  // from the capacity.
  std::vector<uint8_t> buffer(10 << 20);
  uint64_t total = 0;
  while (uint64_t got = response->Read(buffer.data(), buffer.size())) {
    EXPECT_LE(got, kMaxHttpRead);
    // Checks that this piece continues at the right offset: after a first read of 4 MiB, the next
    // must start with the pattern's byte 4194304.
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
  // The length is announced as 70000 but 5000 bytes come, so the client can tell that the body is
  // short. The next route withholds the length and leaves it nothing to compare with.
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
  // Nothing is cut here: the server sends its three bytes in full but promised ten, and that
  // counts as a failed read too.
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

// Statuses 404 and 500 are treated alike: both are tried again and end in 310. The remaining cases
// have faults in the URL itself: a scheme the client does not allow or know, no scheme, no host,
// or a port above 65535.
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
  HttpClient client{{.extraCaFile = SharedPki().caFile, .timeouts = shipped}};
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
  // The flag is already set, so the call must throw instead of waiting out its 10 seconds.
  EXPECT_THROW(PauseUnlessAborted(10s, abort), CancelledException);
}

TEST_F(HttpClientTest, TransientFailureThenSuccess) {
  int calls = 0;
  server.Route("/flaky", [&calls](const std::string&) {
    // Calls 1 and 2 get a 503 and the third gets the body, which is within the four attempts.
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
  HttpClient plainAllowed{
      {.allowPlainHttp = true, .extraCaFile = SharedPki().caFile, .timeouts = Fast()}};
  EXPECT_EQ(ErrorOf([&] { plainAllowed.OpenWithRetry(W(server.Url("/to-http"))); }), "code 310");
  EXPECT_EQ(plain.RequestCount("/target"), 0);
  EXPECT_EQ(ErrorOf([&] { client.OpenOnce(W(server.Url("/loop"))); }), "code 310");
  EXPECT_EQ(server.RequestCount("/loop"), kMaxRedirects + 1);
  // Plain HTTP itself works once it is allowed.
  EXPECT_EQ(plainAllowed.FetchToMemory(W(plain.Url("/target"))), "plain");
}

TEST_F(HttpClientTest, PathAndQueryReachTheServerVerbatim) {
  // Has parts that URL handling likes to tidy: dot segments, %41 for a plain A, an escaped slash
  // and a plus sign. The path must stay byte for byte because the server may treat the tidied form
  // as another resource. The fragment added below is for the client alone and must not be sent.
  const std::string sent = "/a%20b/./c/../d%2F?x=%41&y=a+b";
  server.Route(sent, Reply{.body = "found"});
  EXPECT_EQ(client.FetchToMemory(W(server.Url(sent + "#frag"))), "found");
  EXPECT_EQ(server.Targets().back(), "/a%20b/./c/../d%2F?x=%41&y=a+b");
}

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
  HttpClient systemStoreOnly{{.extraCaFile = "", .timeouts = Fast()}};
  server.Route("/x", Reply{.body = "x"});
  EXPECT_EQ(ErrorOf([&] { systemStoreOnly.OpenWithRetry(W(server.Url("/x"))); }), "code 305");
  EXPECT_EQ(server.RequestCount("/x"), 0);  // refused before a request was sent
}

TEST_F(HttpClientTest, CancelDuringAStalledReadIsSeenQuickly) {
  server.Route("/stall", Reply{.generatedSize = 1 << 20, .stallAfter = 1000});
  auto response = client.OpenWithRetry(W(server.Url("/stall")));
  std::vector<uint8_t> buffer(1 << 20);
  // Takes exactly the 1000 bytes sent before the stall. Nothing is left over, so the next Read has
  // to wait on the network when the cancel arrives.
  EXPECT_EQ(response->Read(buffer.data(), 1000), 1000u);
  // The thread returns the moment it set the flag, so the time measured below runs from the
  // request to cancel and leaves out the 300 ms sleep.
  auto cancel = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    client.abortRequested = true;
    return std::chrono::steady_clock::now();
  });
  EXPECT_THROW(response->Read(buffer.data(), buffer.size()), CancelledException);
  const auto seen = std::chrono::steady_clock::now() - cancel.get();
  EXPECT_LT(seen, 250ms);
  // The flag stays set after the first throw, so later opens on this client are cancelled as well.
  EXPECT_THROW(client.OpenWithRetry(W(server.Url("/stall"))), CancelledException);
}

TEST_F(HttpClientTest, CancelDuringRetryPauseEndsBeforeTheNextAttempt) {
  HttpTimeouts slow = Fast();
  slow.retryPause = 5000ms;
  HttpClient patient{{.extraCaFile = SharedPki().caFile, .timeouts = slow}};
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
  HttpClient impatient{{.extraCaFile = SharedPki().caFile, .timeouts = shortStall}};
  server.Route("/stall", Reply{.generatedSize = 1 << 20, .stallAfter = 1000});
  auto response = impatient.OpenWithRetry(W(server.Url("/stall")));
  // libcurl averages the speed over the last five seconds before it starts counting the stall,
  // so the failure comes about five seconds after the limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { ReadAll(*response); }), "code 311");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}

// A connection, or a TLS handshake, that does not come about within the connect time-out is a
// failure to connect ("code 305"), as WinHTTP reports it; "code 308" is for a server that took
// the request and did not answer it.
TEST_F(HttpClientTest, ConnectTimeOutIsAFailureToConnect) {
  for (const bool handshake : {true, false}) {
    // A listener that never accepts: the kernel completes one connection (the TLS handshake
    // then waits) and, with that one queued, drops the SYNs of the next (the connect waits).
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int queued = socket(AF_INET, SOCK_STREAM, 0);
    if (!handshake) {
      ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    HttpTimeouts t = Fast();
    t.connect = 500ms;
    HttpClient impatient{{.extraCaFile = SharedPki().caFile, .timeouts = t}};
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/m";
    EXPECT_EQ(ErrorOf([&] { impatient.OpenOnce(W(url)); }), "code 305") << handshake;
    close(queued);
    close(listener);
  }
}

// A file served with ranges, whose responses break off at the given absolute offsets, one
// offset per response, each in the way `kind` names.
struct CutFile {
  // kClose and kAbrupt both end the response early, the second without a TLS close_notify; kStall
  // leaves the connection open and sends nothing more.
  enum Kind { kClose, kAbrupt, kStall };
  std::string body = Pattern(300000);
  // Offsets count from the start of the whole file, not of the response. Replies after the last
  // entry are left whole.
  std::vector<uint64_t> cuts;
  Kind kind = kClose;
  std::string etag = "\"v1\"";

  // Builds the correct answer first and then damages it, so status and headers still promise the
  // full range.
  Reply operator()(const testing::Request& request) {
    Reply reply = testing::RangeReply(request, body, etag);
    const size_t index = answered++;
    if (index < cuts.size()) {
      // Skips the six characters of "bytes=", and stoull stops at the dash: "bytes=1000-" gives
      // 1000. A 200 reply starts at offset 0.
      const uint64_t first =
          reply.status == 206 ? std::stoull(request.Header("Range").substr(6)) : 0;
      // Turns the file offset into one within this response. With cuts at 1000 and 49152, the
      // second response starts at 1000 and so breaks after 48152 bytes.
      const uint64_t at = cuts[index] > first ? cuts[index] - first : 0;
      (kind == kStall ? reply.stallAfter : reply.cutAfter) = at;
      reply.abruptClose = kind == kAbrupt;
    }
    return reply;
  }
  // Advances with each reply and picks the next cut. The routes capture the object by reference,
  // so it has to outlive the requests and serves one sequence of replies.
  size_t answered = 0;
};

// Writes each request as its Range and If-Range joined by a bar, in order of arrival. A request
// with neither header gives just "|".
std::vector<std::string> RangesAsked(const TestServer& server) {
  std::vector<std::string> ranges;
  for (const auto& request : server.Requests())
    ranges.push_back(request.Header("Range") + "|" + request.Header("If-Range"));
  return ranges;
}

class ResumptionTest : public HttpClientTest {
 protected:
  HttpClient resuming{
      {.extraCaFile = SharedPki().caFile, .resumeTransfers = true, .timeouts = Fast()}};
};

TEST_F(ResumptionTest, ABrokenBodyIsAskedAgainFromItsNextByte) {
  // A cut inside a TLS record and on a record's boundary (16 KiB of plaintext), three per body,
  // cut cleanly and without close_notify; and a stalled server (one stall: libcurl takes about
  // five seconds beyond the limit to call one).
  for (const CutFile::Kind kind : {CutFile::kClose, CutFile::kAbrupt, CutFile::kStall}) {
    TestServer cutting(&SharedPki());
    HttpTimeouts t = Fast();
    t.stall = 1s;
    HttpClient client{{.extraCaFile = SharedPki().caFile, .resumeTransfers = true, .timeouts = t}};
    CutFile file{.kind = kind};
    file.cuts = kind == CutFile::kStall ? std::vector<uint64_t>{16384 * 3}
                                        : std::vector<uint64_t>{1000, 16384 * 3, 250001};
    cutting.Route("/f", [&file](const testing::Request& r) { return file(r); });
    auto response = client.OpenWithRetry(W(cutting.Url("/f")));
    EXPECT_EQ(ReadAll(*response, 7000), file.body) << kind;
    std::vector<std::string> expected{"|"};
    for (uint64_t cut : file.cuts)
      expected.push_back("bytes=" + std::to_string(cut) + "-|\"v1\"");
    EXPECT_EQ(response->resumptions, static_cast<int>(file.cuts.size()));
    EXPECT_EQ(RangesAsked(cutting), expected) << kind;
  }
  // Without resumption, the same cut is the failed read it always was.
  CutFile file{.cuts = {1000}};
  server.Route("/f", [&file](const testing::Request& r) { return file(r); });
  auto response = client.OpenWithRetry(W(server.Url("/f")));
  EXPECT_EQ(ErrorOf([&] { ReadAll(*response); }), "code 311");
  EXPECT_EQ(server.RequestCount("/f"), 1);
}

// In every case the first 5000 bytes are good and the read must still end in 311, since joining
// unproven bytes to them would yield a file that never existed. A wrong answer is final after two
// requests; an error status is retried like a fresh open, hence 1 + kHttpAttempts for the refusing
// server.
TEST_F(ResumptionTest, OnlyTheMissingBytesOfTheSameFileAreTaken) {
  // Each server breaks the first response after 5000 bytes, then answers the resumption wrongly.
  const std::string body = Pattern(100000);
  struct Case {
    const char* name;
    std::function<Reply(const testing::Request&)> resumption;
    int requests;
  } cases[] = {
      {"ignores ranges", [&](const testing::Request&) { return Reply{.body = body}; }, 2},
      {"file replaced",
       [&](const testing::Request& r) { return testing::RangeReply(r, body, "\"v2\""); }, 2},
      {"wrong range",
       [&](const testing::Request&) {
         // Starts 1000 bytes before the requested 5000. Appending it as it comes would repeat
         // those bytes.
         return Reply{.status = 206,
                      .body = body.substr(4000),
                      .headers = {"ETag: \"v1\"", "Content-Range: bytes 4000-99999/100000"}};
       },
       2},
      {"short of the end",
       [&](const testing::Request&) {
         // The start is right but the range ends at 5999, while the file's last byte is 99999.
         return Reply{.status = 206,
                      .body = body.substr(5000, 1000),
                      .headers = {"ETag: \"v1\"", "Content-Range: bytes 5000-5999/100000"}};
       },
       2},
      {"ignores If-Range",
       [&](const testing::Request&) {
         // The range fits exactly; the changed ETag is the one sign that it belongs to another
         // file.
         return Reply{.status = 206,
                      .body = body.substr(5000),
                      .headers = {"ETag: \"v2\"", "Content-Range: bytes 5000-99999/100000"}};
       },
       2},
      {"refuses", [&](const testing::Request&) { return Reply{.status = 500}; }, 1 + kHttpAttempts},
      {"whole again, of another length",
       [&](const testing::Request&) {
         // The ETag matches, yet the body has 100001 bytes against the 100000 announced at first,
         // so it cannot be the same file.
         return Reply{.body = body + "x", .headers = {"ETag: \"v1\""}};
       },
       2},
      {"a range with bytes past its end",
       [&](const testing::Request&) {
         // The headers are right for 95000 bytes, but the body carries 8 more.
         return Reply{.status = 206,
                      .body = body.substr(5000) + "trailing",
                      .headers = {"ETag: \"v1\"", "Content-Range: bytes 5000-99999/100000"}};
       },
       2},
  };
  for (const auto& c : cases) {
    TestServer faulty(&SharedPki());
    int seen = 0;
    faulty.Route("/f", [&](const testing::Request& r) {
      // The first request gets the good file under ETag "v1", cut after 5000 bytes; from the
      // second on, the case's own reply is used.
      if (seen++ > 0)
        return c.resumption(r);
      Reply first = testing::RangeReply(r, body, "\"v1\"");
      first.cutAfter = 5000;
      return first;
    });
    auto response = resuming.OpenWithRetry(W(faulty.Url("/f")));
    EXPECT_EQ(ErrorOf([&] { ReadAll(*response); }), "code 311") << c.name;
    EXPECT_EQ(faulty.RequestCount("/f"), c.requests) << c.name;
  }
}

// Python's http.server, for one: no ranges, no ETag, a Last-Modified. The file comes again whole
// and the bytes already handed on are dropped, also when the new body breaks before them.
TEST_F(ResumptionTest, AServerThatIgnoresRangesSendsItWholeAgain) {
  const std::string body = Pattern(200000);
  const std::string lastModified = "Tue, 15 Dec 2026 10:00:00 GMT";
  for (const bool endless : {false, true}) {
    TestServer cutting(&SharedPki());
    int answered = 0;
    cutting.Route("/f", [&](const testing::Request&) {
      Reply reply{.body = body, .headers = {"Last-Modified: " + lastModified}};
      // The second body breaks at 3000, short of the 5000 already handed on, so it brings nothing
      // new and the next request asks from 5000 again. The third gets to 60000, of which 55000 are
      // new, and the fourth is whole.
      const uint64_t cuts[] = {5000, 3000, 60000};
      if (endless)
        reply.cutAfter = 2000;
      else if (answered < 3)
        reply.cutAfter = cuts[answered];
      // The second and fourth replies close abruptly, the others cleanly, so both kinds of break
      // are met.
      reply.abruptClose = answered++ % 2 == 1;
      return reply;
    });
    auto response = resuming.OpenWithRetry(W(cutting.Url("/f")));
    if (endless) {
      // Bodies that end at 2000 give no progress after the first. The bound on resumptions is what
      // stops the client from asking for ever.
      EXPECT_EQ(ErrorOf([&] { ReadAll(*response); }), "code 311");
      EXPECT_EQ(cutting.RequestCount("/f"), 1 + kMaxResumptions);
      continue;
    }
    EXPECT_EQ(ReadAll(*response, 7000), body);
    const std::string asked = "|" + lastModified;
    // The client goes on asking for ranges although the server has ignored them, with the
    // Last-Modified date in If-Range in place of an ETag.
    EXPECT_EQ(RangesAsked(cutting),
              (std::vector<std::string>{"|", "bytes=5000-" + asked, "bytes=5000-" + asked,
                                        "bytes=60000-" + asked}));
  }
}

TEST_F(ResumptionTest, BoundedAndOnlyWithAStrongValidator) {
  // A server that breaks every response: five resumptions, then the failure.
  CutFile endless{.cuts = std::vector<uint64_t>(20)};
  for (size_t i = 0; i < endless.cuts.size(); ++i)
    endless.cuts[i] = 1000 * (i + 1);
  server.Route("/endless", [&endless](const testing::Request& r) { return endless(r); });
  auto response = resuming.OpenWithRetry(W(server.Url("/endless")));
  EXPECT_EQ(ErrorOf([&] { ReadAll(*response); }), "code 311");
  EXPECT_EQ(server.RequestCount("/endless"), 1 + kMaxResumptions);

  // A weak ETag promises no identical bytes; Last-Modified then serves, and without either
  // nothing is resumed.
  const std::string body = Pattern(50000);
  // Makes a handler that answers correctly but with the given headers in place of RangeReply's
  // own. The first reply breaks after 2000 bytes. Each handler keeps its own counter in n.
  auto serve = [&body](std::vector<std::string> headers) {
    return [&body, headers, n = 0](const testing::Request& r) mutable {
      Reply reply = testing::RangeReply(r, body, "\"x\"");
      reply.headers = headers;
      // Replacing the headers also removed Content-Range, so it is rebuilt from the body's size:
      // 48000 bytes left of 50000 means that the range starts at 2000.
      if (reply.status == 206)
        reply.headers.push_back("Content-Range: bytes " +
                                std::to_string(50000 - reply.body.size()) + "-49999/50000");
      if (n++ == 0)
        reply.cutAfter = 2000;
      return reply;
    };
  };
  const std::string lastModified = "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT";
  server.Route("/weak", serve({"ETag: W/\"x\""}));
  server.Route("/dated", serve({"ETag: W/\"x\"", lastModified}));
  auto weak = resuming.OpenWithRetry(W(server.Url("/weak")));
  // With just a weak ETag the break is final and no second request goes out.
  EXPECT_EQ(ErrorOf([&] { ReadAll(*weak); }), "code 311");
  EXPECT_EQ(server.RequestCount("/weak"), 1);
  auto dated = resuming.OpenWithRetry(W(server.Url("/dated")));
  // The weak ETag is passed over for the date, taken without its header name so that it can be
  // sent as If-Range unchanged.
  EXPECT_EQ(dated->validator, "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(server.RequestCount("/dated"), 1);
}

TEST_F(ResumptionTest, ARangeIsResumedUpToItsOwnLastByte) {
  // The cut lies 30000 bytes into the requested range. The resumption must keep the range's own
  // end, 199999; asking up to the end of the file would deliver bytes the caller did not want.
  CutFile file{.cuts = {130000}};
  server.Route("/f", [&file](const testing::Request& r) { return file(r); });
  auto range = resuming.OpenRangeWithRetry(W(server.Url("/f")), 100000, 199999, "\"v1\"");
  ASSERT_EQ(range->statusCode, 206u);
  ASSERT_TRUE(range->contentRange.has_value());
  EXPECT_EQ(range->contentRange->first, 100000u);
  // The total is the length of the whole file, not of the 100000 bytes asked for.
  EXPECT_EQ(range->contentRange->total, 300000u);
  EXPECT_EQ(ReadAll(*range), file.body.substr(100000, 100000));
  EXPECT_EQ(RangesAsked(server),
            (std::vector<std::string>{"bytes=100000-199999|\"v1\"", "bytes=130000-199999|\"v1\""}));
  // A validator the file no longer has: the server sends the whole file, for the caller to judge.
  auto stale = resuming.OpenRangeWithRetry(W(server.Url("/f")), 0, 9, "\"v0\"");
  EXPECT_EQ(stale->statusCode, 200u);
  EXPECT_EQ(stale->contentLength, 300000u);
}

// A range is accepted when first is not above last and last is below the total: 0-99 needs a total
// of at least 100. An asterisk means an unknown total and becomes UINT64_MAX. Signs, other units
// and numbers beyond 64 bits are refused rather than read in part.
TEST(ContentRangeTest, ParsesOnlyWhatItCanTrust) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t first, last, total;
  } cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000},
      {"bytes 5-5/*", true, 5, 5, UINT64_MAX},
      {"bytes 0-99/99", false, 0, 0, 0},
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes -5/10", false, 0, 0, 0},
      {"bytes 0-+5/10", false, 0, 0, 0},
      {"items 0-5/10", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/*", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto range = ParseContentRange(c.text);
    ASSERT_EQ(range.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(range->first, c.first);
      EXPECT_EQ(range->last, c.last);
      EXPECT_EQ(range->total, c.total);
    }
  }
  // A strong ETag comes first, then the date, and with neither there is nothing to resume with.
  EXPECT_EQ(RangeValidator("\"a\"", "date"), "\"a\"");
  EXPECT_EQ(RangeValidator("W/\"a\"", "date"), "date");
  EXPECT_EQ(RangeValidator("W/\"a\"", ""), "");
  // The validator is sent back inside a request header, where a line break would start another
  // header. Such an ETag gives no validator at all, not even the date.
  EXPECT_EQ(RangeValidator("\"a\"\r\nX-Injected: 1", "date"), "");
}

// Asked for bytes 100..199 of a file of 1000 (or of a size not known).
TEST(ContentRangeTest, AnswersExactlyTheBytesAsked) {
  constexpr uint64_t kNone = UINT64_MAX;
  struct Case {
    const char* contentRange;
    uint64_t contentLength, total;
    bool answers;
  } cases[] = {
      {"bytes 100-199/1000", 100, 1000, true},
      {"bytes 100-199/1000", kNone, 1000, true},  // no Content-Length
      {"bytes 100-199/*", 100, 1000, true},       // the total not said
      {"bytes 100-199/5000", 100, kNone, true},   // the total not known
      {"bytes 100-199/*", kNone, kNone, true},
      {"bytes 100-199/5000", 100, 1000, false},  // another file's total
      {"bytes 100-199/1000", 99, 1000, false},   // a body of another length
      {"bytes 100-199/1000", 101, 1000, false},
      {"bytes 99-199/1000", kNone, 1000, false},  // from another byte
      {"bytes 101-199/1000", kNone, 1000, false},
      {"bytes 100-198/1000", kNone, 1000, false},  // to another byte
      {"bytes 100-200/1000", kNone, 1000, false},
      {"bytes 100-999/1000", 900, 1000, false},  // the rest of the file
      {"", 100, 1000, false},                    // no Content-Range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswersExactly(ParseContentRange(c.contentRange), c.contentLength, 100, 199, c.total),
              c.answers)
        << c.contentRange << " " << c.contentLength << " " << c.total;
  }
}

}  // namespace
}  // namespace qlmrdl

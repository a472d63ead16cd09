#include "pipeline/range_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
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
using testing::Request;
using testing::SharedPki;
using testing::TestServer;

const std::string kEtag = "\"e1\"";

std::string Bytes(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 9)) & 0xFF);
  return s;
}

class RangeWindowTest : public ::testing::Test {
 protected:
  TestServer server{&SharedPki()};
  HttpClient client{
      {.extraCaFile = SharedPki().caFile, .timeouts = HttpTimeouts{.retryPause = 20ms}}};
  std::vector<std::string> contents;
  std::vector<RangedPart> parts;

  // Serves each content under /pN with ranges (as nginx does), unless `route` is given for it.
  void Serve(const std::vector<std::string>& bodies) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string target = "/p" + std::to_string(i);
      contents.push_back(bodies[i]);
      server.Route(target, [body = bodies[i]](const Request& r) {
        return testing::RangeReply(r, body, kEtag);
      });
      parts.push_back({Utf8ToWide(server.Url(target)), bodies[i].size()});
    }
  }

  // Every part in order, read in pieces of `piece` bytes; throws what the window throws.
  static std::vector<std::string> ReadAll(RangeWindow& window, const std::vector<RangedPart>& parts,
                                          size_t piece = 700) {
    std::vector<std::string> out;
    std::vector<uint8_t> buffer(piece);
    for (const RangedPart& part : parts) {
      window.OpenPart();
      std::string body;
      while (body.size() < part.size) {
        const uint64_t got =
            window.Read(buffer.data(), std::min<uint64_t>(piece, part.size - body.size()));
        if (got == 0)
          ThrowError(ErrorCode::kPartCutShort);
        body.append(reinterpret_cast<char*>(buffer.data()), got);
      }
      out.push_back(body);
    }
    return out;
  }

  // The requests for `target` once at least `expected` have come (10 s at most, for a loaded
  // machine's handshakes) and 300 ms more have brought no other.
  int SettlesAt(const std::string& target, int expected) const {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (server.RequestCount(target) < expected && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    return server.RequestCount(target);
  }

  std::vector<std::string> RangesOf(const std::string& target) const {
    std::vector<std::string> ranges;
    for (const Request& r : server.Requests()) {
      if (r.target == target)
        ranges.push_back(r.Header("Range") + "|" + r.Header("If-Range"));
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }
};

TEST_F(RangeWindowTest, PartsComeInOrderWhateverTheirSizeAgainstTheRange) {
  // Several ranges with a short last one, exactly one range, less than one, empty, and more.
  Serve({Bytes(2500, 1), Bytes(1000, 2), Bytes(999, 3), "", Bytes(3001, 4)});
  for (unsigned connections : {1u, 3u, 16u}) {
    RangeWindow window(client, parts, connections, {}, 1000);
    EXPECT_EQ(ReadAll(window, parts), contents) << connections;
  }
  // Each range asked for once per run; the first without If-Range, the later ones with the
  // first response's ETag, so that no two versions of a file are spliced.
  EXPECT_EQ(RangesOf("/p0"),
            (std::vector<std::string>{"bytes=0-999|", "bytes=0-999|", "bytes=0-999|",
                                      "bytes=1000-1999|\"e1\"", "bytes=1000-1999|\"e1\"",
                                      "bytes=1000-1999|\"e1\"", "bytes=2000-2499|\"e1\"",
                                      "bytes=2000-2499|\"e1\"", "bytes=2000-2499|\"e1\""}));
  EXPECT_EQ(RangesOf("/p2"), std::vector<std::string>(3, "bytes=0-998|"));
  EXPECT_EQ(RangesOf("/p3"), std::vector<std::string>(3, "|"));  // an empty part: one GET
}

TEST_F(RangeWindowTest, ManyTinyParts) {
  Serve(std::vector<std::string>(99, "ab"));
  RangeWindow window(client, parts, 4, {}, 1000);
  EXPECT_EQ(ReadAll(window, parts), contents);
}

TEST_F(RangeWindowTest, APartTheServerSendsWholeIsReadAsOneGet) {
  // The whole part right after one whose ranges fill the connections exactly (its first range
  // then goes out on the slot of the previous part's first), and after one that does not.
  struct Case {
    size_t before;
    unsigned connections;
  } cases[] = {{4000, 4}, {4000, 2}, {2500, 4}, {1000, 1}};
  for (const Case& c : cases) {
    contents.clear();
    parts.clear();
    TestServer own(&SharedPki());
    const std::vector<std::string> bodies{Bytes(c.before, 1), Bytes(4200, 2), Bytes(1500, 3)};
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string target = "/p" + std::to_string(i);
      own.Route(target, [body = bodies[i], i](const Request& r) {
        return i == 1 ? Reply{.body = body, .headers = {"ETag: \"w\""}}  // ignores Range
                      : testing::RangeReply(r, body, kEtag);
      });
      parts.push_back({Utf8ToWide(own.Url(target)), bodies[i].size()});
    }
    RangeWindow window(client, parts, c.connections, {}, 1000);
    EXPECT_EQ(ReadAll(window, parts, 333), bodies) << c.before << " " << c.connections;
    EXPECT_EQ(own.RequestCount("/p2"), 2) << c.before << " " << c.connections;
  }
}

// A server that ignores Range: nothing beyond the part being read is opened, so no response
// waits unread (an idle server would close it), and a part answered whole before the reader
// comes to it is not kept but opened again when the reader is there.
TEST_F(RangeWindowTest, NothingBeyondAWholePartIsOpenedBeforeTheReaderGetsThere) {
  Serve({Bytes(3000, 1), Bytes(2500, 2), Bytes(2500, 3), Bytes(800, 4)});
  for (const char* whole : {"/p1", "/p2", "/p3"})
    server.Route(whole, [&, whole](const Request&) {
      return Reply{.body = contents[whole[2] - '0'], .headers = {"ETag: \"w\""}};
    });
  RangeWindow window(client, parts, 4, {}, 1000);
  window.OpenPart();
  EXPECT_EQ(SettlesAt("/p1", 1), 1);  // its first range, answered whole while part 0 is read
  EXPECT_EQ(server.RequestCount("/p2"), 0);
  std::vector<uint8_t> buffer(3000);
  for (uint64_t taken = 0; taken < 3000;)
    taken += window.Read(buffer.data() + taken, 3000 - taken);
  window.OpenPart();
  EXPECT_EQ(server.RequestCount("/p1"), 2);  // opened again for the reader
  EXPECT_EQ(SettlesAt("/p2", 0), 0);
  for (uint64_t taken = 0; taken < 2500;)
    taken += window.Read(buffer.data() + taken, 2500 - taken);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2500), contents[1]);
  window.OpenPart();
  EXPECT_EQ(server.RequestCount("/p2"), 1);  // the reader is on it: kept
  EXPECT_EQ(SettlesAt("/p3", 0), 0);
}

TEST_F(RangeWindowTest, ResponsesThatDoNotFitThePart) {
  const std::string body = Bytes(3000, 5);
  struct Case {
    const char* name;
    std::function<Reply(const Request&)> reply;
    const char* code;
  } cases[] = {
      {"file replaced after the first range",
       [&](const Request& r) {
         return testing::RangeReply(r, body, r.Header("Range") == "bytes=0-999" ? kEtag : "\"e2\"");
       },
       "code 602"},
      {"another range than asked",
       [&](const Request& r) {
         Reply reply = testing::RangeReply(r, body, kEtag);
         if (reply.status == 206 && r.Header("Range") != "bytes=0-999")
           reply.headers.back() = "Content-Range: bytes 0-999/3000";
         return reply;
       },
       "code 602"},
      {"a file of another size",
       [&](const Request& r) { return testing::RangeReply(r, body + "x", kEtag); }, "code 602"},
      {"whole file of another size", [&](const Request&) { return Reply{.body = body + "x"}; },
       "code 602"},
      {"missing", [&](const Request&) { return Reply{.status = 404}; }, "code 310"},
      {"a range cut short",
       [&](const Request& r) {
         Reply reply = testing::RangeReply(r, body, kEtag);
         if (r.Header("Range") == "bytes=1000-1999")
           reply.cutAfter = 500;
         return reply;
       },
       "code 311"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer faulty(&SharedPki());
    faulty.Route("/f", c.reply);
    const std::vector<RangedPart> one{{Utf8ToWide(faulty.Url("/f")), body.size()}};
    RangeWindow window(client, one, 3, {}, 1000);
    EXPECT_EQ(ErrorOf([&] { ReadAll(window, one); }), c.code) << c.name;
  }
}

// The file replaced on the server after its first range, by a server (or a cache before it)
// that ignores If-Range: the later ranges come as 206 from the new version. None of their bytes
// is handed on.
TEST_F(RangeWindowTest, AnotherVersionsRangesAreNeverSpliced) {
  const std::string before = Bytes(3000, 5), after = Bytes(3000, 6);
  server.Route("/f", [&](const Request& r) {
    Request ignoringIfRange = r;
    ignoringIfRange.head = "GET /f HTTP/1.1\r\nRange: " + r.Header("Range") + "\r\n";
    return r.Header("Range") == "bytes=0-999"
               ? testing::RangeReply(r, before, kEtag)
               : testing::RangeReply(ignoringIfRange, after, "\"e2\"");
  });
  const std::vector<RangedPart> one{{Utf8ToWide(server.Url("/f")), before.size()}};
  for (const unsigned connections : {1u, 3u}) {
    RangeWindow window(client, one, connections, {}, 1000);
    window.OpenPart();
    std::string handed;
    uint8_t buffer[700];
    const std::string error = ErrorOf([&] {
      while (uint64_t got = window.Read(buffer, sizeof buffer))
        handed.append(reinterpret_cast<char*>(buffer), got);
    });
    EXPECT_EQ(error, "code 602") << connections;
    EXPECT_TRUE(handed == before.substr(0, 1000)) << connections << ": " << handed.size();
  }
}

// Ranges that nothing ties to one version of the file (no ETag, no Last-Modified): the part is
// read from one GET instead.
TEST_F(RangeWindowTest, APartWithoutValidatorIsReadAsOneGet) {
  const std::string body = Bytes(3500, 7);
  server.Route("/f", [&](const Request& r) {
    Reply reply = testing::RangeReply(r, body, kEtag);
    reply.headers.erase(reply.headers.begin());  // the ETag
    return reply;
  });
  const std::vector<RangedPart> one{{Utf8ToWide(server.Url("/f")), body.size()}};
  RangeWindow window(client, one, 3, {}, 1000);
  EXPECT_EQ(ReadAll(window, one), std::vector<std::string>{body});
  EXPECT_EQ(RangesOf("/f"), (std::vector<std::string>{"bytes=0-999|", "|"}));
}

// A size the manifest announces costs neither memory nor time before the first request.
TEST_F(RangeWindowTest, AnAnnouncedSizeCostsNothingUpFront) {
  Serve({Bytes(3000, 8)});
  parts[0].size = 1'000'000'000'000'000;
  RangeWindow window(client, parts, 4, {}, 1000);
  EXPECT_EQ(ErrorOf([&] { window.OpenPart(); }), "code 602");  // the server's total differs
  EXPECT_EQ(server.RequestCount("/p0"), 1);
}

TEST_F(RangeWindowTest, ABrokenRangeIsResumedWhenResumptionIsOn) {
  HttpClient resuming{{.extraCaFile = SharedPki().caFile,
                       .resumeTransfers = true,
                       .timeouts = HttpTimeouts{.retryPause = 20ms}}};
  const std::string body = Bytes(3000, 6);
  int cuts = 0;
  server.Route("/f", [&](const Request& r) {
    Reply reply = testing::RangeReply(r, body, kEtag);
    if (r.Header("Range") == "bytes=1000-1999" && cuts++ == 0)
      reply.cutAfter = 500;
    return reply;
  });
  const std::vector<RangedPart> one{{Utf8ToWide(server.Url("/f")), body.size()}};
  RangeWindow window(resuming, one, 3, {}, 1000);
  EXPECT_EQ(ReadAll(window, one), std::vector<std::string>{body});
  EXPECT_EQ(RangesOf("/f"),
            (std::vector<std::string>{"bytes=0-999|", "bytes=1000-1999|\"e1\"",
                                      "bytes=1500-1999|\"e1\"", "bytes=2000-2999|\"e1\""}));
}

// Ranges not yet taken are held up to twice the connections' worth, so a connection whose range
// is done goes on while an earlier range still comes in; never more.
TEST_F(RangeWindowTest, HoldsTwoRangesPerConnectionAtMost) {
  Serve({Bytes(20000, 7)});
  RangeWindow window(client, parts, 3, {}, 1000);
  EXPECT_EQ(window.HeldBytesBound(), 6000u);
  window.OpenPart();
  // Nothing is read: once six ranges were asked for, no other may be.
  EXPECT_EQ(SettlesAt("/p0", 6), 6);
  uint8_t buffer[1000];
  for (uint64_t taken = 0; taken < sizeof buffer;)
    taken += window.Read(buffer, sizeof buffer - taken);  // the first range, whole
  EXPECT_EQ(SettlesAt("/p0", 7), 7);
}

TEST_F(RangeWindowTest, CancelEndsEveryConnection) {
  // Every range stalls after a few bytes; the reader waits on the first one.
  const std::string body = Bytes(8000, 8);
  server.Route("/f", [&](const Request& r) {
    Reply reply = testing::RangeReply(r, body, kEtag);
    reply.stallAfter = 10;
    return reply;
  });
  const std::vector<RangedPart> one{{Utf8ToWide(server.Url("/f")), body.size()}};
  for (const bool byStop : {false, true}) {
    HttpClient own{
        {.extraCaFile = SharedPki().caFile, .timeouts = HttpTimeouts{.retryPause = 20ms}}};
    std::stop_source stop;
    auto window = std::make_unique<RangeWindow>(own, one, 4, stop.get_token(), 1000);
    std::thread canceller([&] {
      std::this_thread::sleep_for(500ms);
      if (byStop)
        stop.request_stop();
      else
        own.abortRequested = true;
    });
    EXPECT_THROW(ReadAll(*window, one), CancelledException) << byStop;
    window.reset();  // joins every connection: a hang here is a connection that did not end
    canceller.join();
  }
}

TEST_F(RangeWindowTest, AConnectionThatCannotStart) {
  Serve({Bytes(5000, 9)});
  for (const int failing : {0, 1}) {
    int started = 0;
    auto starter = [&](std::function<void()> body) {
      if (started++ == failing)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    RangeWindow window(client, parts, 3, {}, 1000, starter);
    if (failing == 0) {
      EXPECT_EQ(ErrorOf([&] { ReadAll(window, parts); }).rfind("failed to start a thread: ", 0),
                0u);
    } else {
      EXPECT_EQ(ReadAll(window, parts), contents);  // one connection fewer
    }
  }
}

}  // namespace
}  // namespace qlmrdl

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
  HttpClient client{false, SharedPki().caFile, HttpTimeouts{.retryPause = 20ms}};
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
          ThrowError("code 601");
        body.append(reinterpret_cast<char*>(buffer.data()), got);
      }
      out.push_back(body);
    }
    return out;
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
  Serve({Bytes(2500, 1), Bytes(4200, 2), Bytes(1500, 3)});
  server.Route("/p1", Reply{.body = contents[1]});  // ignores Range
  RangeWindow window(client, parts, 4, {}, 1000);
  EXPECT_EQ(ReadAll(window, parts, 333), contents);
  EXPECT_EQ(server.RequestCount("/p1"), 1);
  EXPECT_EQ(server.RequestCount("/p2"), 2);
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
    TestServer faulty(&SharedPki());
    faulty.Route("/f", c.reply);
    const std::vector<RangedPart> one{{Utf8ToWide(faulty.Url("/f")), body.size()}};
    RangeWindow window(client, one, 3, {}, 1000);
    EXPECT_EQ(ErrorOf([&] { ReadAll(window, one); }), c.code) << c.name;
  }
}

TEST_F(RangeWindowTest, ABrokenRangeIsResumedWhenResumptionIsOn) {
  HttpClient resuming(false, SharedPki().caFile, HttpTimeouts{.retryPause = 20ms}, true);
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

TEST_F(RangeWindowTest, HoldsNoMoreRangesThanConnections) {
  Serve({Bytes(20000, 7)});
  RangeWindow window(client, parts, 3, {}, 1000);
  window.OpenPart();
  // Nothing is read: once the window's three ranges were asked for, no other may be.
  auto settlesAt = [&](int requests) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (server.RequestCount("/p0") < requests && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    return server.RequestCount("/p0");
  };
  EXPECT_EQ(settlesAt(3), 3);
  uint8_t buffer[1000];
  for (uint64_t taken = 0; taken < sizeof buffer;)
    taken += window.Read(buffer, sizeof buffer - taken);  // the first range, whole
  EXPECT_EQ(settlesAt(4), 4);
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
    HttpClient own(false, SharedPki().caFile, HttpTimeouts{.retryPause = 20ms});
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

#include "pipeline/part_stream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "support/errors.h"
#include "support/http_fixture.h"
#include "support/payload.h"
#include "support/test_server.h"

namespace qlmrdl {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Sha256Of;
using testing::SharedPki;
using testing::TestServer;

class PartStreamTest : public ::testing::Test {
 protected:
  TestServer server{&SharedPki()};
  HttpClient client{
      {.extraCaFile = SharedPki().caFile, .timeouts = HttpTimeouts{.retryPause = 20ms}}};
  JobStatus status;
  std::vector<ManifestPart> parts;
  std::string all;

  // Serves the given part contents under /p/ and lists them as the manifest would.
  void Serve(const std::vector<std::string>& contents) {
    for (size_t i = 0; i < contents.size(); ++i) {
      const std::string name = "part" + std::to_string(i + 1);
      server.Route("/p/" + name, Reply{.body = contents[i]});
      // Part numbers and names count from 1 while the vector counts from 0, so a test that changes
      // parts[2] affects part3.
      parts.push_back(
          {static_cast<uint32_t>(i + 1), name, contents[i].size(), Sha256Of(contents[i])});
      all += contents[i];
    }
  }

  PartStream Make(std::string archiveSha256 = "", unsigned connections = 1) {
    // An empty argument selects the true digest of everything served so far, so Serve has to come
    // first.
    if (archiveSha256.empty())
      archiveSha256 = Sha256Of(all);
    return PartStream(client, Utf8ToWide(server.Url("/p/")), parts, archiveSha256, status, {},
                      connections);
  }

  // Drains the stream in reads of at most `piece` bytes and gives the failure's text, or an empty
  // string when the stream ends cleanly.
  static std::string ErrorOf(PartStream& stream, size_t piece = 1000) {
    return testing::ErrorOf([&] {
      std::vector<uint8_t> buffer(piece);
      while (stream.Read(buffer.data(), buffer.size()) != 0) {
      }
    });
  }
};

TEST_F(PartStreamTest, GoesOnFromAPositionWithAnyHostWhenTheFirstIsGone) {
  const std::vector<std::string> contents = {std::string(30000, 'a') + "b", "second part"};
  Serve(contents);
  TestServer mirror{&SharedPki()};
  for (size_t i = 0; i < contents.size(); ++i) {
    mirror.Route("/m/" + parts[i].name, [body = contents[i]](const testing::Request& r) {
      return testing::RangeReply(r, body, "\"m\"");
    });
  }
  PayloadPosition at;
  std::string first(10000, '\0');
  {
    PartStream stream(client, Utf8ToWide(server.Url("/p/")), parts, Sha256Of(all), status, {}, 1,
                      true);
    ASSERT_EQ(stream.Read(reinterpret_cast<uint8_t*>(first.data()), first.size()), first.size());
    at = stream.Position();
  }
  // The manifest's own host now answers 503 for everything: the rest comes from the mirror.
  server.Route("/p/" + parts[0].name, Reply{.status = 503});
  server.Route("/p/" + parts[1].name, Reply{.status = 503});
  for (const unsigned connections : {1u, 3u}) {
    auto pool = std::make_shared<HostPool>(
        std::vector<std::u16string>{Utf8ToWide(server.Url("/p/")), Utf8ToWide(mirror.Url("/m/"))},
        HttpTimeouts{.retryPause = 20ms});
    PartStream stream(client, Utf8ToWide(server.Url("/p/")), parts, Sha256Of(all), status, {},
                      connections, true, pool);
    stream.ContinueFrom(at);
    std::string rest(all.size(), '\0');
    uint64_t got = 0;
    for (uint64_t n; (n = stream.Read(reinterpret_cast<uint8_t*>(rest.data()) + got,
                                      rest.size() - got)) != 0;) {
      got += n;
    }
    rest.resize(got);
    EXPECT_EQ(first + rest, all) << connections;
    EXPECT_TRUE(pool->SetAside(0)) << connections;
  }
  // The mirror was asked for the rest of the first part, from where the position stood.
  bool ranged = false;
  for (const testing::Request& r : mirror.Requests())
    ranged = ranged || r.Header("Range") == "bytes=10000-30000";
  EXPECT_TRUE(ranged);
}

TEST_F(PartStreamTest, JoinsPartsAndChecksTheArchiveAfterTheLastByte) {
  Serve({"first part,", "", "second", std::string(5000, 's')});
  PartStream stream = Make();
  std::vector<uint8_t> buffer(all.size());
  EXPECT_EQ(stream.Read(buffer.data(), 0), 0u);
  EXPECT_TRUE(server.Targets().empty());  // a 0-byte request opens nothing
  // A request that ends exactly on the last byte returns it all; the archive check comes with
  // the next call, which returns 0.
  EXPECT_EQ(stream.Read(buffer.data(), 7), 7u);
  // The first read stopped 4 bytes short of the end of the 11-byte first part, so this one crosses
  // every later part boundary, the empty part included, in a single call.
  EXPECT_EQ(stream.Read(buffer.data() + 7, all.size() - 7), all.size() - 7);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), all);
  EXPECT_EQ(status.bytesDone.load(), all.size());
  EXPECT_EQ(stream.Read(buffer.data(), 10), 0u);
  EXPECT_EQ(stream.Read(buffer.data(), 10), 0u);
  // The empty second part is requested like the others, and the reads after the end request
  // nothing more.
  EXPECT_EQ(server.Targets(),
            (std::vector<std::string>{"/p/part1", "/p/part2", "/p/part3", "/p/part4"}));
}

// Over several connections (as ranges; this server ignores them, so each part comes whole).
TEST_F(PartStreamTest, SeveralConnectionsGiveTheSameStream) {
  // Two empty parts in a row and one at the very end have no bytes to hand out and must not end
  // the stream early or stall it.
  Serve({"first part,", "", "", "second", std::string(5000, 's'), ""});
  PartStream stream = Make("", 4);
  std::vector<uint8_t> buffer(all.size());
  uint64_t got = 0;
  while (got < all.size())
    got += stream.Read(buffer.data() + got, 3);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), all);
  EXPECT_EQ(status.bytesDone.load(), all.size());
  EXPECT_EQ(stream.Read(buffer.data(), 10), 0u);
}

TEST_F(PartStreamTest, WrongArchiveDigestOnlyAtTheEnd) {
  Serve({"abc", "def"});
  PartStream stream = Make(std::string(64, '0'));
  uint8_t buffer[6];
  // All six bytes of both parts arrive before the archive digest is compared, so the mismatch
  // surfaces only on the following read.
  EXPECT_EQ(stream.Read(buffer, 6), 6u);
  EXPECT_EQ(ErrorOf(stream), "code 604");
}

TEST_F(PartStreamTest, DigestsCompareIgnoringCase) {
  Serve({"abc"});
  std::string upper = Sha256Of(all);
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  // With one part, the part and the archive have the same digest, so both comparisons get the
  // upper-case form.
  parts[0].sha256 = upper;
  PartStream stream = Make(upper);
  EXPECT_EQ(ErrorOf(stream), "");
}

TEST_F(PartStreamTest, WrongPartDigestStopsBeforeLaterParts) {
  Serve({"one", "two", "three", "four", "five"});
  parts[2].sha256 = Sha256Of("other");
  PartStream stream = Make();
  EXPECT_EQ(ErrorOf(stream), "code 603");
  // With the default single connection, the third part's digest is checked before the fourth is
  // requested.
  EXPECT_EQ(server.RequestCount("/p/part4"), 0);
  EXPECT_EQ(server.RequestCount("/p/part5"), 0);
}

TEST_F(PartStreamTest, EmptyPartWithTheWrongDigest) {
  Serve({"a", ""});
  // A part without bytes still has its digest checked.
  parts[1].sha256 = std::string(64, 'e');
  PartStream stream = Make();
  EXPECT_EQ(ErrorOf(stream), "code 603");
}

TEST_F(PartStreamTest, LengthRules) {
  Serve({"0123456789"});
  struct Case {
    const char* name;
    Reply reply;
    const char* code;
  } cases[] = {
      {"no length header", Reply{.body = "0123456789", .sendLength = false}, ""},
      {"more bytes than the part, no length", Reply{.body = "0123456789EXTRA", .sendLength = false},
       ""},
      {"body ends early", Reply{.body = "01234", .sendLength = false}, "code 601"},
      {"announced length differs", Reply{.body = "0123456789", .announcedLength = 11}, "code 602"},
  };
  // Each case replaces the route and reads through a new stream. Reads of 3 bytes do not divide
  // the 10-byte part evenly, so the last one meets its end midway. Without a length header, bytes
  // past the listed size are ignored.
  for (const auto& c : cases) {
    server.Route("/p/part1", c.reply);
    PartStream stream = Make();
    EXPECT_EQ(ErrorOf(stream, 3), c.code) << c.name;
  }
}

TEST_F(PartStreamTest, CancelBeforeTheNextPart) {
  Serve({"abc", "def"});
  PartStream stream = Make();
  uint8_t buffer[3];
  EXPECT_EQ(stream.Read(buffer, 3), 3u);
  // Set exactly between two parts: the next read throws before part2 is requested.
  status.cancelRequested = true;
  EXPECT_THROW(stream.Read(buffer, 3), CancelledException);
  EXPECT_EQ(server.RequestCount("/p/part2"), 0);
}

}  // namespace
}  // namespace qlmrdl

// The whole job over several hosts on loopback, each case with one of them failing in its own
// way: the job goes on elsewhere and ends with the tree whole; the bad host is left alone.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error_codes.h"
#include "core/text.h"
#include "pipeline/host_pool.h"
#include "pipeline/pipeline.h"
#include "support/http_fixture.h"
#include "support/payload.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

enum class Fault {
  kNone,
  kCutMidPart,
  kNotFoundOrBusy,
  kStalls,
  kTrickles,
  kServesNoPart,
  kWrongByte
};

struct Case {
  const char* name;
  Fault fault;         // of the manifest's own host, the first one asked
  bool mirrorRefuses;  // the command line's mirror: nothing listens on its port
  unsigned connections;
};

class ManyHostsTest : public ::testing::TestWithParam<Case> {
 protected:
  TempDir temp;
  fs::path dest = temp.path() / "dest";
  TestServer main{&SharedPki()}, mirror{&SharedPki()}, last{&SharedPki()};

  Payload MakeTreePayload() {
    const fs::path source = temp.path() / "source";
    WriteTree(source, {{"QLMRSetup.exe", NoiseBytes(90000, 1)},
                       {"data/level1.pak", NoiseBytes(400000, 2)},
                       {"data/sub/readme.txt", "hello"}});
    return MakePayload(TarOf(source), 6, 32 * 1024);
  }
};

Reply Faulty(Fault fault, const std::string& bytes, size_t partIndex) {
  switch (fault) {
    case Fault::kCutMidPart:  // as a server killed in the middle of a body
      return Reply{.body = bytes, .cutAfter = bytes.size() / 3, .abruptClose = true};
    case Fault::kNotFoundOrBusy:
      return Reply{.status = partIndex % 2 == 0 ? 404 : 503};
    case Fault::kStalls:
      return Reply{.body = bytes, .stallAfter = 0};
    case Fault::kTrickles:  // ten bytes a second, far below the rule the job is given
      return Reply{.body = bytes, .delayPerChunk = 100ms, .chunkBytes = 1};
    case Fault::kServesNoPart:
      return Reply{.status = 404};
    case Fault::kWrongByte: {
      std::string wrong = bytes;
      wrong[wrong.size() / 2] ^= 0x01;
      return Reply{.body = wrong};
    }
    default:
      return Reply{.body = bytes};
  }
}

size_t PartRequests(const TestServer& server) {
  size_t count = 0;
  for (const Request& r : server.Requests())
    count += r.target.find(".qlpk.") != std::string::npos;
  return count;
}

TEST_P(ManyHostsTest, EndsCompletedWithTheTreeWholeAndTheBadHostLeft) {
  const Case& c = GetParam();
  Payload payload = MakeTreePayload();
  // The last host comes from the manifest's own list, the other mirror from the command line.
  payload.manifest = pack::ManifestJson(payload.result, "payload.qlpk", {last.Url("/last/")});
  main.Route("/eu/manifest_eu.json", Reply{.body = payload.manifest});
  for (size_t i = 0; i < payload.parts.size(); ++i) {
    const std::string bytes = payload.parts[i].second;
    const std::string& name = payload.parts[i].first;
    main.Route("/eu/" + name, Faulty(c.fault, bytes, i));
    mirror.Route("/m/" + name, [bytes](const Request& r) { return RangeReply(r, bytes, "\"a\""); });
    last.Route("/last/" + name,
               [bytes](const Request& r) { return RangeReply(r, bytes, "\"b\""); });
  }
  std::string mirrorBase = mirror.Url("/m/");
  if (c.mirrorRefuses)
    mirrorBase = std::make_unique<TestServer>(&SharedPki())->Url("/m/");  // closed again at once

  JobSettings settings{Utf8ToWide(main.Url("/eu/manifest_eu.json")), Utf8ToWide(dest.string())};
  settings.connections = c.connections;
  settings.mirrors = {Utf8ToWide(mirrorBase)};
  // Short waits, so that a stall or a trickle is seen in about a second and a round's pause
  // costs little.
  settings.http = {
      .extraCaFile = SharedPki().caFile,
      .timeouts = HttpTimeouts{
          .retryPause = 20ms, .stall = 1s, .lowSpeed = {.bytes = 1024, .window = 1000ms}}};
  HttpClient client(settings.http);
  JobStatus status;
  RunJob(settings, client, status);
  ASSERT_EQ(status.result, JobResult::Succeeded) << c.name << ": " << status.errorText;
  EXPECT_TRUE(ReadTree(dest) == ReadTree(temp.path() / "source")) << c.name;
  if (c.fault == Fault::kWrongByte) {
    // A part found wrong at its end is never asked of that host again: with one connection,
    // where no part is fetched ahead, each of its parts at most once.
    if (c.connections == 1) {
      EXPECT_LE(PartRequests(main), 6u);
    }
    EXPECT_GE(PartRequests(main), 1u);
    EXPECT_GE(PartRequests(last) + PartRequests(mirror), 6u) << c.name;
    return;
  }
  if (c.fault == Fault::kNone) {
    // All healthy: with several connections every host serves some, with one the first does.
    EXPECT_EQ(PartRequests(main), c.connections == 1 ? 6u : PartRequests(main)) << c.name;
    if (c.connections > 1) {
      EXPECT_GE(PartRequests(mirror), 1u) << c.name;
      EXPECT_GE(PartRequests(last), 1u) << c.name;
    }
    return;
  }
  // A failing host is set aside at its first failure: it sees one request for each connection
  // that met it before that, and the parts come from the others.
  EXPECT_GE(PartRequests(main), 1u) << c.name;
  EXPECT_LE(PartRequests(main), c.connections) << c.name;
  EXPECT_GE(PartRequests(last) + PartRequests(mirror), 6u) << c.name;
  if (c.mirrorRefuses) {
    EXPECT_EQ(PartRequests(mirror), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ManyHostsTest,
    ::testing::Values(Case{"AllServe1", Fault::kNone, false, 1},
                      Case{"AllServe4", Fault::kNone, false, 4},
                      Case{"CutMidPart1", Fault::kCutMidPart, false, 1},
                      Case{"CutMidPart4", Fault::kCutMidPart, false, 4},
                      Case{"NotFoundOrBusy1", Fault::kNotFoundOrBusy, false, 1},
                      Case{"NotFoundOrBusy4", Fault::kNotFoundOrBusy, false, 4},
                      Case{"Stalls1", Fault::kStalls, false, 1},
                      Case{"Stalls4", Fault::kStalls, false, 4},
                      Case{"Trickles1", Fault::kTrickles, false, 1},
                      Case{"Trickles4", Fault::kTrickles, false, 4},
                      Case{"OnlyTheLastServes1", Fault::kServesNoPart, true, 1},
                      Case{"OnlyTheLastServes4", Fault::kServesNoPart, true, 4},
                      Case{"WrongCopy1", Fault::kWrongByte, false, 1},
                      Case{"WrongCopy4", Fault::kWrongByte, false, 4}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ManyHosts, APartWrongOnEveryHostFailsTheJobWithItsDigestCode) {
  TempDir temp;
  WriteTree(temp.path() / "source", {{"f.bin", NoiseBytes(100000, 3)}});
  Payload payload = MakePayload(TarOf(temp.path() / "source"), 3, 32 * 1024);
  TestServer a{&SharedPki()}, b{&SharedPki()};
  payload.manifest = pack::ManifestJson(payload.result, "payload.qlpk", {b.Url("/b/")});
  a.Route("/a/manifest_eu.json", Reply{.body = payload.manifest});
  for (size_t i = 0; i < payload.parts.size(); ++i) {
    std::string bytes = payload.parts[i].second;
    if (i == 1)
      bytes[7] ^= 0x40;
    a.Route("/a/" + payload.parts[i].first, Reply{.body = bytes});
    b.Route("/b/" + payload.parts[i].first, Reply{.body = bytes});
  }
  JobSettings settings{Utf8ToWide(a.Url("/a/manifest_eu.json")),
                       Utf8ToWide((temp.path() / "dest").string())};
  settings.http = {.extraCaFile = SharedPki().caFile, .timeouts = {.retryPause = 20ms}};
  HttpClient client(settings.http);
  JobStatus status;
  RunJob(settings, client, status);
  EXPECT_EQ(status.result, JobResult::Failed);
  EXPECT_EQ(status.errorCode, ErrorCode::kPartDigestMismatch);
  // Asked of each host once, then given up: no endless round of starting over.
  EXPECT_EQ(a.RequestCount("/a/" + payload.parts[1].first) +
                b.RequestCount("/b/" + payload.parts[1].first),
            2);
}

TEST(HostPool, TakesTheFastestHealthyHostAndSpreadsByRate) {
  HostPool pool({u"https://a.example/", u"https://b.example/", u"https://c.example/"}, {});
  // Not measured yet: one each, in order.
  EXPECT_EQ(pool.Take(0), 0u);
  EXPECT_EQ(pool.Take(0), 1u);
  EXPECT_EQ(pool.Take(0), 2u);
  pool.Give(0, 4000000, 1s, false);  // 4 MB/s
  pool.Give(1, 1000000, 1s, false);  // 1 MB/s
  pool.Give(2, 0, 1s, true);         // failed: set aside
  EXPECT_TRUE(pool.SetAside(2));
  EXPECT_FALSE(pool.SetAside(0));
  EXPECT_DOUBLE_EQ(pool.Rate(0), 4000000);
  // One connection at a time goes to the fastest; several go four to one.
  EXPECT_EQ(pool.Take(0), 0u);
  pool.Give(0, 0, 0s, false);
  std::vector<unsigned> taken(3);
  for (int i = 0; i < 10; ++i)
    ++taken[pool.Take(0)];
  EXPECT_EQ(taken, (std::vector<unsigned>{8, 2, 0}));
}

TEST(HostPool, WhenEveryHostIsSetAsideTheOneBackFirstIsAsked) {
  HostPool pool({u"https://a.example/", u"https://b.example/"}, {});
  const size_t first = pool.Take(0);
  pool.Give(first, 0, 0s, true);
  const size_t second = pool.Take(0);
  pool.Give(second, 0, 0s, true);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  const size_t again = pool.Take(0);
  EXPECT_EQ(again, 0u);
  pool.Give(again, 0, 0s, true);  // twice in a row: set aside twice as long, behind host 1
  EXPECT_EQ(pool.Take(0), 1u);
}

}  // namespace
}  // namespace qlmrdl

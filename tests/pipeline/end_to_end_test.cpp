// qlmr-fetch against a real nginx serving what qlmr-pack made, over HTTPS on loopback. The run
// chooses the program under test (QLMRDL_FETCH_UNDER_TEST): the Linux program, or the Windows
// one under Wine (QLMRDL_WINE_FETCH_*), which talks to the same server by the name localhost:
// Wine matches a certificate's DNS names only. The Windows one runs twice: with Wine's
// cabinet.dll, which has no Compression API, so our own decoder serves ("wine"); and with a
// stand-in cabinet.dll that has it ("wine-cabinet"), so that the program decodes through the
// system's exports by ordinal.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extract/tar_builder.h"
#include "packer.h"
#include "support/http_fixture.h"
#include "support/nginx_server.h"
#include "support/payload.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/test_server.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct FetchRun {
  int exitCode = -1;
  std::string output;  // stderr
};

enum class UnderTest { kLinux, kWine, kWineCabinet };

UnderTest ChosenProgram() {
  const char* chosen = std::getenv("QLMRDL_FETCH_UNDER_TEST");
  const std::string name = chosen != nullptr ? chosen : "";
  if (name.empty() || name == "linux")
    return UnderTest::kLinux;
#ifdef QLMRDL_WINE_FETCH_EXE
  if (name == "wine")
    return UnderTest::kWine;
  if (name == "wine-cabinet")
    return UnderTest::kWineCabinet;
#endif
  std::fprintf(stderr, "QLMRDL_FETCH_UNDER_TEST=%s names no program this build has\n",
               name.c_str());
  std::abort();
}

const UnderTest kUnderTest = ChosenProgram();
const bool kWine = kUnderTest != UnderTest::kLinux;
// The server's name as the program under test asks for it.
const std::string kHost = kWine ? "localhost" : "127.0.0.1";

std::vector<std::string> FetchCommand() {
#ifdef QLMRDL_WINE_FETCH_EXE
  if (kUnderTest == UnderTest::kWine)
    return {"/bin/bash", ScriptsDir() + "/wine-run.sh", QLMRDL_WINE_FETCH_ARCH,
            QLMRDL_WINE_FETCH_PREFIX, QLMRDL_WINE_FETCH_EXE};
  if (kUnderTest == UnderTest::kWineCabinet)
    return {"/bin/bash",
            ScriptsDir() + "/wine-run.sh",
            "--standin-cabinet",
            QLMRDL_WINE_STANDIN_CABINET,
            QLMRDL_WINE_FETCH_ARCH,
            QLMRDL_WINE_CABINET_FETCH_PREFIX,
            QLMRDL_WINE_FETCH_EXE};
#endif
  return {QLMRDL_FETCH_BINARY};
}

// Runs qlmr-fetch; `interruptAfter` > 0 sends SIGINT after that many milliseconds. The test CA
// is trusted unless `caFile` names another CA file, or none when it is empty.
// `options` go before the operands.
FetchRun Fetch(const std::string& url, const fs::path& dest, int interruptAfter = 0,
               std::optional<std::string> caFile = std::nullopt,
               const std::vector<std::string>& options = {}) {
  std::vector<std::string> command = FetchCommand();
  command.insert(command.end(), options.begin(), options.end());
  const std::string ca = caFile.value_or(SharedPki().caFile);
  if (!ca.empty()) {
    command.push_back("--ca-file");
    command.push_back(ca);
  }
  command.push_back(url);
  command.push_back(dest.string());
  std::vector<char*> argv;
  for (std::string& arg : command)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Close-on-exec, so that only the child's standard error holds the pipe open: daemons that
  // the child leaves running (Wine's server) must not keep the read below from ending.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::thread interrupter;
  if (interruptAfter > 0) {
    interrupter = std::thread([pid, interruptAfter] {
      std::this_thread::sleep_for(std::chrono::milliseconds(interruptAfter));
      kill(pid, SIGINT);
    });
  }
  FetchRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (interrupter.joinable())
    interrupter.join();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Windows writes its line ends as CR LF.
  for (size_t at; (at = run.output.find("\r\n")) != std::string::npos;)
    run.output.erase(at, 1);
  return run;
}

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new TempDir;
    const fs::path www = temp_->path() / "www";
    source_ = temp_->path() / "source";
    Tree tree;
    for (int d = 0; d < 6; ++d) {
      for (int f = 0; f < 8; ++f) {
        const std::string dir = "data/set" + std::to_string(d) + "/level" + std::to_string(f % 3);
        tree[dir + "/file" + std::to_string(f) + ".bin"] =
            f % 2 ? NoiseBytes(1000 + 3000 * f, d * 10 + f) : TextBytes(5000 * f + 1, d * 10 + f);
      }
    }
    tree["QLMRSetup.exe"] = NoiseBytes(70000, 99);
    tree["empty-folder/"] = "";
    tree[std::string(120, 'L') + "/" + std::string(130, 'n') + ".txt"] = "long names";
    // Names that every player's disk holds, though not in ASCII: Latin-1 and Latin Extended
    // letters, CJK, a sign beyond the BMP (two UTF-16 units on Windows), spaces inside, and
    // a path past Windows' 260 characters of such letters.
    tree["\303\234bersicht/\303\244rger \305\201\303\263d\305\272.txt"] = "Latin";
    tree["\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt"] = TextBytes(3000, 7);
    tree["\xF0\x9F\x8E\xAE save.dat"] = NoiseBytes(2000, 8);
    std::string deep = "\303\234bersicht", umlauts;
    for (int k = 0; k < 60; ++k)
      umlauts += "\303\244";
    for (int level = 0; level < 4; ++level)
      deep += "/" + umlauts;
    tree[deep + "/\xE8\xAA\x9E.txt"] = "deep";
    WriteTree(source_, tree);

    pack::PackOptions options;
    options.blockSize = 64 * 1024;
    options.partCount = 5;
    pack::Pack(source_, www / "multi", options);
    options.partCount = 1;
    pack::Pack(source_, www / "single", options);
    options.partCount = 99;
    pack::Pack(source_, www / "ninety-nine", options);

    const fs::path small = temp_->path() / "small";
    WriteTree(small, {{"tiny.txt", "tiny"}});
    pack::Pack(small, www / "empty-parts", options);  // 99 parts of a tiny stream: most are empty

    // A tar with entries after its first zero block: they are drained, never extracted.
    MakePayload(TarBuilder().File("kept.txt", "kept").End().File("after.txt", "never").End().bytes,
                3)
        .WriteTo(www / "trailing");

    // Faults that only show once the parts are in: a whole-archive digest that does not match
    // (found after the files were written) and a part whose bytes changed.
    Payload badArchive = MakePayload(TarOf(small), 2);
    badArchive.result.archiveSha256 = std::string(64, 'a');
    badArchive.manifest = pack::ManifestJson(badArchive.result, "payload.qlpk");
    badArchive.WriteTo(www / "bad-archive-digest");
    Payload badPart = MakePayload(TarOf(small), 2);
    badPart.parts[1].second[0] ^= 0x20;
    badPart.WriteTo(www / "bad-part-digest");
    Payload badStream = MakePayload(TarOf(small), 2);
    badStream.parts[0].second[0] = 'X';  // the stream header's magic
    badStream.Reseal();
    badStream.WriteTo(www / "bad-stream-header");
    // An entry that climbs out of the destination, after a harmless one.
    MakePayload(TarBuilder().File("fine.txt", "fine").File("../escaped.txt", "evil").End().bytes, 1)
        .WriteTo(www / "hostile");

    // Redirects as a publisher might set them up, each with nginx's own HTML body and the
    // connection kept alive: absolute, absolute-path and path-relative Locations, for the
    // manifest and for every part.
    const NginxOptions redirects{.extraConfig = R"(
      location ~ ^/absolute/(.*)$ { return 302 https://$host:$server_port/multi/$1; }
      location ~ ^/rooted/(.*)$ { absolute_redirect off; return 301 /multi/$1; }
      location ~ ^/relative/(.*)$ { absolute_redirect off; return 302 ../multi/$1; }
      location ~ ^/downgrade/(.*)$ { return 302 http://$host:$server_port/multi/$1; }
    )"};
    nginx_ =
        new NginxServer(www.string(), SharedPki(), (temp_->path() / "nginx").string(), redirects);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete temp_;
  }
  // Parts of several 4 MiB ranges whose ends fall inside LZMS blocks (noise does not shrink),
  // made for the tests that need them: packing 18 MiB of noise is most of a suite's set-up
  // on an emulated processor.
  static fs::path LargeSource() {
    const fs::path source = temp_->path() / "large-source";
    if (fs::exists(source))
      return source;  // an earlier test of this run made it
    Tree large;
    for (int f = 0; f < 3; ++f)
      large["noise" + std::to_string(f) + ".bin"] = NoiseBytes(6 << 20, 500 + f);
    WriteTree(source, large);
    pack::PackOptions options;
    options.blockSize = 1 << 20;
    options.partCount = 2;
    pack::Pack(source, temp_->path() / "www" / "large", options);
    return source;
  }

  static TempDir* temp_;
  static NginxServer* nginx_;
  static fs::path source_;
  TempDir local;
};

TempDir* EndToEndTest::temp_ = nullptr;
NginxServer* EndToEndTest::nginx_ = nullptr;
fs::path EndToEndTest::source_;

TEST_F(EndToEndTest, PayloadsOfEveryShapeExtractByteForByte) {
  for (const char* folder : {"multi", "single", "ninety-nine"}) {
    const fs::path dest = local.path() / folder / "QLMRFullSetup_EU";
    const FetchRun run =
        Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json", kHost), dest);
    EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(source_)) << folder;
  }
  const fs::path tiny = local.path() / "tiny";
  EXPECT_EQ(Fetch(nginx_->Url("/empty-parts/manifest_eu.json", kHost), tiny).exitCode, 0);
  EXPECT_EQ(ReadTree(tiny), (Tree{{"tiny.txt", "tiny"}}));
  const fs::path trailing = local.path() / "trailing";
  EXPECT_EQ(Fetch(nginx_->Url("/trailing/manifest_eu.json", kHost), trailing).exitCode, 0);
  EXPECT_EQ(ReadTree(trailing), (Tree{{"kept.txt", "kept"}}));

  // The 99 parts come over the connections the job keeps open, not one connection each: the
  // manifest's, and the next part's while one is still being read.
  std::ifstream log(temp_->path() / "nginx" / "access.log");
  std::set<std::string> connections;
  int requests = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("GET /ninety-nine/") == std::string::npos)
      continue;
    ++requests;
    connections.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(requests, 100);
  EXPECT_LE(connections.size(), 3u);
}

TEST_F(EndToEndTest, FollowsRedirectsForTheManifestAndEveryPart) {
  for (const char* folder : {"absolute", "rooted", "relative"}) {
    const fs::path dest = local.path() / folder;
    const FetchRun run =
        Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json", kHost), dest);
    EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(source_)) << folder;
  }
}

TEST_F(EndToEndTest, ReportsPhasesAndOutcomeInTheWindowsWords) {
  const FetchRun run = Fetch(nginx_->Url("/single/manifest_eu.json", kHost), local.path() / "out");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("Connecting to download server...\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Downloading and extracting: 0 MB/ 0 MB\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Download and extraction completed.\n"), std::string::npos)
      << run.output;

  // A missing manifest, and a redirect from https to http, which is never followed: both end
  // with the status that came back.
  for (const char* path : {"/nothing/manifest_eu.json", "/downgrade/manifest_eu.json"}) {
    const FetchRun failed = Fetch(nginx_->Url(path, kHost), local.path() / "none");
    EXPECT_EQ(failed.exitCode, 1) << path;
    EXPECT_NE(failed.output.find("Error: code 310\n"), std::string::npos) << path << failed.output;
  }
}

TEST_F(EndToEndTest, DigestFaultsAndHostileNamesFailWithTheirCodes) {
  struct Case {
    const char* folder;
    const char* error;
    Tree left;  // what the destination holds afterwards
  } cases[] = {
      // The files are written before the whole archive can be checked; they stay.
      {"bad-archive-digest", "Error: code 604\n", {{"tiny.txt", "tiny"}}},
      {"bad-part-digest", "Error: code 603\n", {}},
      {"bad-stream-header", "Error: code 203\n", {}},
      {"hostile", "Error: code 711\n", {{"fine.txt", "fine"}}},
  };
  for (const auto& c : cases) {
    const fs::path dest = local.path() / c.folder / "dest";
    const FetchRun run =
        Fetch(nginx_->Url(std::string("/") + c.folder + "/manifest_eu.json", kHost), dest);
    EXPECT_EQ(run.exitCode, 1) << c.folder;
    EXPECT_NE(run.output.find(c.error), std::string::npos) << c.folder << "\n" << run.output;
    EXPECT_EQ(fs::exists(dest) ? ReadTree(dest) : Tree{}, c.left) << c.folder;
  }
  EXPECT_FALSE(fs::exists(local.path() / "hostile" / "escaped.txt"));
  // A stream that is not one is refused before anything is made.
  EXPECT_FALSE(fs::exists(local.path() / "bad-stream-header" / "dest"));
}

// The server's certificate is checked: without the test CA, or with a CA that did not sign it,
// nothing is downloaded.
TEST_F(EndToEndTest, ServerMustChainToATrustedCa) {
  const fs::path otherCa = local.path() / "other-ca";
  fs::create_directories(otherCa);
  const TestPki other = MakeTestPki(otherCa.string());
  for (const std::string& ca : {std::string(), other.caFile}) {
    const fs::path dest = local.path() / "untrusted";
    const FetchRun run = Fetch(nginx_->Url("/single/manifest_eu.json", kHost), dest, 0, ca);
    EXPECT_EQ(run.exitCode, 1) << ca;
    EXPECT_NE(run.output.find("Error: code 305\n"), std::string::npos) << ca << run.output;
    EXPECT_FALSE(fs::exists(dest)) << ca;
  }
}

TEST_F(EndToEndTest, InterruptCancelsLikeTheCancelButton) {
  // A slow server keeps the transfer going long enough to interrupt it.
  TempDir slowPrefix;
  NginxServer slow((temp_->path() / "www").string(), SharedPki(), slowPrefix.path().string(),
                   {.limitRate = "20k"});
  const auto start = std::chrono::steady_clock::now();
  const FetchRun run =
      Fetch(slow.Url("/single/manifest_eu.json", kHost), local.path() / "cancelled", 1500);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("Cancelled.\n"), std::string::npos) << run.output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A destination on a small file system mounted below a folder of a large one: the free space
// asked for is the small one's, so a payload one byte too large for it is refused before any
// part is requested (on Windows, a volume mounted on a folder).
TEST_F(EndToEndTest, FreeSpaceIsAskedOfTheFileSystemThatHoldsTheDestination) {
  const fs::path volume = local.path() / "small-volume";
  fs::create_directories(volume);
  if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  struct statvfs info {};
  ASSERT_EQ(statvfs(volume.c_str(), &info), 0);
  const uint64_t free = uint64_t{info.f_bavail} * info.f_frsize;
  Payload payload = MakePayload(TarBuilder().File("a.txt", "a").End().bytes, 2);
  payload.result.totalUncompressedSize = free + 1;
  payload.manifest = pack::ManifestJson(payload.result, "payload.qlpk");
  payload.WriteTo(temp_->path() / "www" / "too-large");
  const FetchRun run =
      Fetch(nginx_->Url("/too-large/manifest_eu.json", kHost), volume / "QLMRFullSetup_EU");
  umount2(volume.c_str(), MNT_DETACH);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Not enough free disk space. Required: about "), std::string::npos)
      << run.output;
  std::ifstream log(temp_->path() / "nginx" / "access.log");
  std::string line;
  bool manifestAsked = false;
  while (std::getline(log, line)) {
    manifestAsked |= line.find("/too-large/manifest_eu.json") != std::string::npos;
    EXPECT_EQ(line.find("/too-large/payload"), std::string::npos) << line;
  }
  EXPECT_TRUE(manifestAsked);
}

// With trusted keys, only a manifest that one of them signed is read; every other one ends the
// job before any part is asked for.
TEST_F(EndToEndTest, SignedManifestsFromTrustedKeysOnly) {
  const fs::path www = temp_->path() / "www";
  const fs::path keys = local.path() / "keys";
  fs::create_directories(keys);
  for (const char* name : {"first", "second", "untrusted"})
    MakeSigningKey((keys / (std::string(name) + ".pem")).string(),
                   (keys / (std::string(name) + ".pub")).string());
  auto pack = [&](const fs::path& source, const char* key, const char* folder) {
    pack::PackOptions options;
    options.blockSize = 64 * 1024;
    options.partCount = 2;
    options.signKeyFile = keys / (std::string(key) + ".pem");
    pack::Pack(source, www / folder, options);
  };
  pack(source_, "first", "signed-first");
  pack(source_, "second", "signed-second");
  pack(source_, "untrusted", "signed-untrusted");
  pack(temp_->path() / "small", "first", "signed-other");
  // The first key's set with its manifest or its signature changed.
  auto variant = [&](const char* folder, const std::function<void(std::string&)>& editManifest,
                     const std::optional<std::string>& signature) {
    fs::copy(www / "signed-first", www / folder);
    std::string manifest = ReadFile(www / folder / "manifest_eu.json");
    editManifest(manifest);
    WriteTree(www / folder, {{"manifest_eu.json", manifest}});
    fs::remove(www / folder / "manifest_eu.json.sig");
    if (signature)
      WriteTree(www / folder, {{"manifest_eu.json.sig", *signature}});
  };
  const std::string good = ReadFile(www / "signed-first" / "manifest_eu.json.sig");
  const auto keep = [](std::string&) {};
  // Still valid JSON for the same payload: only the signature can refuse it.
  variant(
      "signed-edited", [](std::string& m) { m[m.find('\n')] = ' '; }, good);
  variant("signed-swapped", keep, ReadFile(www / "signed-other" / "manifest_eu.json.sig"));
  variant("signed-missing", keep, std::nullopt);
  variant("signed-truncated", keep, good.substr(0, good.size() / 2));
  variant("signed-empty", keep, "");
  variant("signed-huge", keep, NoiseBytes(1 << 20, 7));

  const std::vector<std::string> trust = {"--trusted-key", (keys / "first.pub").string(),
                                          "--trusted-key", (keys / "second.pub").string()};
  for (const char* folder : {"signed-first", "signed-second"}) {
    const fs::path dest = local.path() / folder;
    const FetchRun run = Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json", kHost),
                               dest, 0, std::nullopt, trust);
    EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(source_)) << folder;
  }
  const char* refused[] = {"signed-untrusted", "signed-edited", "signed-swapped", "signed-missing",
                           "signed-truncated", "signed-empty",  "signed-huge"};
  for (const char* folder : refused) {
    const fs::path dest = local.path() / folder;
    const FetchRun run = Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json", kHost),
                               dest, 0, std::nullopt, trust);
    EXPECT_EQ(run.exitCode, 1) << folder;
    EXPECT_NE(run.output.find("Error: code 113. The download is not signed by the publisher.\n"),
              std::string::npos)
        << folder << "\n"
        << run.output;
    EXPECT_FALSE(fs::exists(dest)) << folder;
  }
  // The server saw each refused set's signature asked for, and none of its parts.
  std::ifstream log(temp_->path() / "nginx" / "access.log");
  std::map<std::string, int> signatures;
  for (std::string line; std::getline(log, line);) {
    for (const char* folder : refused) {
      const std::string path = std::string("/") + folder + "/";
      signatures[folder] += line.find(path + "manifest_eu.json.sig") != std::string::npos;
      EXPECT_EQ(line.find(path + "QLMRFullSetup_EU.qlpk"), std::string::npos) << line;
    }
  }
  for (const char* folder : refused)
    EXPECT_GE(signatures[folder], 1) << folder;
}

// A FIFO already standing where a file of the payload goes is refused like any other thing in
// the way; the program does not wait for a reader of it.
TEST_F(EndToEndTest, FifoWhereAFileGoesIsRefused) {
  MakePayload(TarBuilder().File("pipe", "data").End().bytes, 1)
      .WriteTo(temp_->path() / "www" / "fifo");
  const fs::path dest = local.path() / "fifo";
  fs::create_directories(dest);
  ASSERT_EQ(mkfifo((dest / "pipe").c_str(), 0644), 0);
  const FetchRun run = Fetch(nginx_->Url("/fifo/manifest_eu.json", kHost), dest);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // The line before the code names the file and the system's reason with its number (the path
  // in the platform's own form, "(errno=N)" or "(win32=N)").
  const size_t error = run.output.find("Error: code 705\n");
  ASSERT_NE(error, std::string::npos) << run.output;
  const size_t line = run.output.rfind('\n', error - 2) + 1;
  const std::string detail = run.output.substr(line, error - line);
  EXPECT_NE(detail.find("pipe: "), std::string::npos) << run.output;
  EXPECT_TRUE(detail.ends_with(")\n") && detail.find("=") != std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_fifo(dest / "pipe"));
}

// Each part fetched as ranges over several connections: parts of several ranges, parts smaller
// than one, and empty ones.
TEST_F(EndToEndTest, RangesOverSeveralConnections) {
  const fs::path largeSource = LargeSource();
  for (const char* folder : {"large", "multi", "empty-parts"}) {
    const fs::path dest = local.path() / "ranges" / folder;
    const FetchRun run = Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json", kHost),
                               dest, 0, std::nullopt, {"--connections", "4"});
    EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(std::string(folder) == "large"   ? largeSource
                                       : std::string(folder) == "multi" ? source_
                                                                        : temp_->path() / "small"))
        << folder;
  }
  // The large parts really came as ranges: nginx logged partial responses for them.
  std::ifstream log(temp_->path() / "nginx" / "access.log");
  int partial = 0;
  for (std::string line; std::getline(log, line);)
    partial += line.find("/large/QLMRFullSetup_EU.qlpk") != std::string::npos &&
               line.find("\" 206 ") != std::string::npos;
  EXPECT_GE(partial, 4);
}

// --limit-rate holds the whole job, not each connection, below the cap: 18 MiB at 8 MiB/s takes
// over 2 s however many connections share it. Only the lower bound is checked here, which a busy
// machine cannot break; the precise rate is the bench's (bench/transfers.sh).
TEST_F(EndToEndTest, LimitRateCapsTheWholeJob) {
  const fs::path largeSource = LargeSource();
  uint64_t payload = 0;
  for (const auto& entry : fs::directory_iterator(temp_->path() / "www" / "large"))
    payload += entry.path().extension() == ".json" ? 0 : fs::file_size(entry.path());
  constexpr double kCap = 8 << 20;
  for (const char* connections : {"1", "4"}) {
    const fs::path dest = local.path() / "capped" / connections;
    const auto start = std::chrono::steady_clock::now();
    const FetchRun run = Fetch(nginx_->Url("/large/manifest_eu.json", kHost), dest, 0, std::nullopt,
                               {"--limit-rate", "8M", "--connections", connections});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(largeSource));
    // Less a 16th of a second that the cap may let through at once.
    EXPECT_GE(seconds, (static_cast<double>(payload) / kCap) - 0.1) << connections;
  }
}

TEST_F(EndToEndTest, OnlyTheLastOfSeveralHostsServesAndTheJobCompletes) {
  // The manifest's own folder holds the manifest alone (every part is a 404 there), the first
  // mirror's port has nothing listening, the second one serves the parts.
  const fs::path largeSource = LargeSource();
  const fs::path www = temp_->path() / "www";
  fs::create_directories(www / "mirrored");
  fs::copy_file(www / "large" / "manifest_eu.json", www / "mirrored" / "manifest_eu.json",
                fs::copy_options::overwrite_existing);
  const std::string closed = std::make_unique<TestServer>(&SharedPki())->Url("/m/");
  const std::string dead = "https://" + std::string(kHost) + closed.substr(closed.rfind(':'));
  const fs::path logFile = temp_->path() / "nginx" / "access.log";
  const auto before = fs::exists(logFile) ? fs::file_size(logFile) : 0;
  for (const char* connections : {"1", "4"}) {
    const fs::path dest = local.path() / "mirrored" / connections;
    const FetchRun run =
        Fetch(nginx_->Url("/mirrored/manifest_eu.json", kHost), dest, 0, std::nullopt,
              {"--connections", connections, "--mirror", dead, "--mirror",
               nginx_->Url("/large/", kHost)});
    EXPECT_EQ(run.exitCode, 0) << connections << "\n" << run.output;
    EXPECT_NE(run.output.find("Download and extraction completed."), std::string::npos);
    EXPECT_TRUE(ReadTree(dest) == ReadTree(largeSource)) << connections;
  }
  // nginx's log: the manifest's own host was asked for a part no more often than there were
  // connections that met it before it was set aside, once a run; the mirror served them all.
  std::ifstream log(logFile);
  log.seekg(static_cast<std::streamoff>(before));
  int missing = 0, served = 0;
  for (std::string line; std::getline(log, line);) {
    missing += line.find("/mirrored/QLMRFullSetup_EU.qlpk") != std::string::npos &&
               line.find("\" 404 ") != std::string::npos;
    served += line.find("/large/QLMRFullSetup_EU.qlpk") != std::string::npos;
  }
  EXPECT_GE(missing, 2);
  EXPECT_LE(missing, 1 + 4);
  EXPECT_GE(served, 2);
}

// Serves a folder's files from the scripted server; every listed offset of a file breaks the
// first response that carries it, cleanly or as a cut TLS connection.
class CuttingServer {
 public:
  CuttingServer(const fs::path& folder, std::map<std::string, std::vector<uint64_t>> cuts,
                bool abrupt)
      : cuts_(std::move(cuts)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      std::ifstream in(entry.path(), std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), {});
      server_.Route("/" + name, [this, name, body, abrupt](const Request& request) {
        Reply reply = RangeReply(request, body, "\"" + name + "-1\"");
        const uint64_t first =
            reply.status == 206 ? std::stoull(request.Header("Range").substr(6)) : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint64_t& cut : cuts_[name]) {
          if (cut != UINT64_MAX && cut >= first && cut < first + reply.body.size()) {
            reply.cutAfter = cut - first;
            reply.abruptClose = abrupt;
            cut = UINT64_MAX;  // once
            break;
          }
        }
        return reply;
      });
    }
  }
  std::string Url(const std::string& name) const {
    return "https://" + kHost + ":" + std::to_string(server_.port()) + "/" + name;
  }
  // The first byte each request of `name` asked for, in order ("" for a request without Range).
  std::vector<std::string> RangeStarts(const std::string& name) const {
    std::vector<std::string> starts;
    for (const Request& r : server_.Requests()) {
      if (r.target == "/" + name)
        starts.push_back(r.Header("Range"));
    }
    return starts;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<uint64_t>> cuts_;
  // Last, so that it stops (and its handlers end) before what they use goes.
  TestServer server_{&SharedPki()};
};

// Three cuts in the manifest's and every part's body, inside a TLS record and on a record's
// boundary (16 KiB of plaintext).
TEST_F(EndToEndTest, BrokenTransfersResumeWhenAskedTo) {
  const fs::path largeSource = LargeSource();
  const fs::path folder = temp_->path() / "www" / "large";
  std::map<std::string, std::vector<uint64_t>> cuts;
  std::vector<std::string> partNames;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const uint64_t size = fs::file_size(entry.path());
    if (name.find(".qlpk") != std::string::npos) {
      partNames.push_back(name);
      cuts[name] = {16384 * 20, 5000001, size - 1};
    } else {
      cuts[name] = {100, 101, size - 1};
    }
  }
  ASSERT_EQ(partNames.size(), 2u);
  for (const bool abrupt : {false, true}) {
    CuttingServer server(folder, cuts, abrupt);
    const fs::path dest = local.path() / "resumed" / (abrupt ? "abrupt" : "clean");
    const FetchRun run =
        Fetch(server.Url("manifest_eu.json"), dest, 0, std::nullopt, {"--resume-transfers"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(largeSource));
    for (const auto& [name, offsets] : cuts) {
      std::vector<std::string> expected{""};
      for (uint64_t offset : offsets)
        expected.push_back("bytes=" + std::to_string(offset) + "-");
      EXPECT_EQ(server.RangeStarts(name), expected) << name << (abrupt ? " abrupt" : " clean");
    }
  }
  // With ranges over several connections, a cut range is resumed up to its own end.
  CuttingServer ranged(folder, cuts, true);
  const fs::path dest = local.path() / "resumed" / "ranged";
  const FetchRun run = Fetch(ranged.Url("manifest_eu.json"), dest, 0, std::nullopt,
                             {"--resume-transfers", "--connections", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadTree(dest), ReadTree(largeSource));
  for (const std::string& name : partNames) {
    const std::vector<std::string> starts = ranged.RangeStarts(name);
    for (uint64_t offset : cuts[name]) {
      const std::string prefix = "bytes=" + std::to_string(offset) + "-";
      EXPECT_EQ(std::count_if(starts.begin(), starts.end(),
                              [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }),
                1)
          << name << " " << prefix;
    }
  }
  // Without resumption, the first cut ends the job as it always did: the manifest's short body
  // is a failed read, on both builds.
  const std::string expected = "Error: code 311\n";
  CuttingServer plain(folder, cuts, true);
  const FetchRun failed = Fetch(plain.Url("manifest_eu.json"), local.path() / "not-resumed");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.output.find(expected), std::string::npos) << failed.output;
  EXPECT_EQ(plain.RangeStarts("manifest_eu.json").size(), 1u);
}

// The stand-in writes a line per closed decompressor: the blocks went through the system's
// Compression API, not our fallback.
TEST_F(EndToEndTest, BlocksGoThroughTheSystemsCompressionApi) {
  if (kUnderTest != UnderTest::kWineCabinet)
    GTEST_SKIP() << "only with the stand-in cabinet.dll (QLMRDL_FETCH_UNDER_TEST=wine-cabinet)";
  const fs::path log = local.path() / "cabinet.log";
  setenv("QLMRDL_CABINET_STANDIN_LOG", log.c_str(), 1);
  const fs::path dest = local.path() / "through-cabinet";
  const FetchRun run = Fetch(nginx_->Url("/multi/manifest_eu.json", kHost), dest);
  unsetenv("QLMRDL_CABINET_STANDIN_LOG");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadTree(dest), ReadTree(source_));
  std::ifstream in(log);
  std::string line;
  uint64_t decoded = 0;
  for (unsigned long n = 0; std::getline(in, line);) {
    ASSERT_EQ(std::sscanf(line.c_str(), "stand-in decompressor decoded %lu buffers", &n), 1)
        << line;
    decoded += n;
  }
  EXPECT_GT(decoded, 0u) << "nothing was decoded by the stand-in cabinet.dll";
}

}  // namespace
}  // namespace qlmrdl

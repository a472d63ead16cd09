// qlmr-fetch against a real nginx serving what qlmr-pack made, over HTTPS on loopback.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "extract/tar_builder.h"
#include "packer.h"
#include "support/http_fixture.h"
#include "support/nginx_server.h"
#include "support/payload.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct FetchRun {
  int exitCode = -1;
  std::string output;  // stderr
};

// Runs qlmr-fetch; `interruptAfter` > 0 sends SIGINT after that many milliseconds.
FetchRun Fetch(const std::string& url, const fs::path& dest, int interruptAfter = 0) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    execl(QLMRDL_FETCH_BINARY, "qlmr-fetch", "--ca-file", SharedPki().caFile.c_str(), url.c_str(),
          dest.c_str(), static_cast<char*>(nullptr));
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

    // Redirects as a publisher might set them up, each with nginx's own HTML body and the
    // connection kept alive: absolute, absolute-path and path-relative Locations, for the
    // manifest and for every part.
    const NginxOptions redirects{.extraConfig = R"(
      location ~ ^/absolute/(.*)$ { return 302 https://$host:$server_port/multi/$1; }
      location ~ ^/rooted/(.*)$ { absolute_redirect off; return 301 /multi/$1; }
      location ~ ^/relative/(.*)$ { absolute_redirect off; return 302 ../multi/$1; }
    )"};
    nginx_ =
        new NginxServer(www.string(), SharedPki(), (temp_->path() / "nginx").string(), redirects);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete temp_;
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
    const FetchRun run = Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json"), dest);
    EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(source_)) << folder;
  }
  const fs::path tiny = local.path() / "tiny";
  EXPECT_EQ(Fetch(nginx_->Url("/empty-parts/manifest_eu.json"), tiny).exitCode, 0);
  EXPECT_EQ(ReadTree(tiny), (Tree{{"tiny.txt", "tiny"}}));
  const fs::path trailing = local.path() / "trailing";
  EXPECT_EQ(Fetch(nginx_->Url("/trailing/manifest_eu.json"), trailing).exitCode, 0);
  EXPECT_EQ(ReadTree(trailing), (Tree{{"kept.txt", "kept"}}));
}

TEST_F(EndToEndTest, FollowsRedirectsForTheManifestAndEveryPart) {
  for (const char* folder : {"absolute", "rooted", "relative"}) {
    const fs::path dest = local.path() / folder;
    const FetchRun run = Fetch(nginx_->Url(std::string("/") + folder + "/manifest_eu.json"), dest);
    EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.output;
    EXPECT_EQ(ReadTree(dest), ReadTree(source_)) << folder;
  }
}

TEST_F(EndToEndTest, ReportsPhasesAndOutcomeInTheWindowsWords) {
  const FetchRun run = Fetch(nginx_->Url("/single/manifest_eu.json"), local.path() / "out");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("Connecting to download server...\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Downloading and extracting: 0 MB/ 0 MB\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Download and extraction completed.\n"), std::string::npos)
      << run.output;

  const FetchRun missing = Fetch(nginx_->Url("/nothing/manifest_eu.json"), local.path() / "none");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("Error: code 310\n"), std::string::npos) << missing.output;
}

TEST_F(EndToEndTest, InterruptCancelsLikeTheCancelButton) {
  // A slow server keeps the transfer going long enough to interrupt it.
  TempDir slowPrefix;
  NginxServer slow((temp_->path() / "www").string(), SharedPki(), slowPrefix.path().string(),
                   {.limitRate = "20k"});
  const auto start = std::chrono::steady_clock::now();
  const FetchRun run =
      Fetch(slow.Url("/single/manifest_eu.json"), local.path() / "cancelled", 1500);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("Cancelled.\n"), std::string::npos) << run.output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace qlmrdl
